// LAActivator: the action library's registry. Listeners register under a
// listener name; an event assigned to that name is delivered to the
// listener's optional event operations (see LAListener.h).
//
// The registry holds one reference to each registered listener. A name
// registered again goes to the later listener. Registrations live until the
// process ends.
#pragma once

#include <objc/NSObject.h>

#include <Activator/LAEvent.h>
#include <Activator/LAListener.h>
#include <Foundation/NSString.h>

#include <map>
#include <string>
#include <vector>

// Which event operation a delivery sends.
enum class LAEventKind {
    Receive, // activator:receiveEvent:
    Abort, // activator:abortEvent:
    OtherListenerHandled, // activator:otherListenerDidHandleEvent:
    Deactivate, // activator:receiveDeactivateEvent:
};

// What became of a delivery.
enum class LADelivery {
    NoListener, // nothing is registered under the name
    NotAnswered, // the listener does not implement that operation
    Unhandled, // delivered; the event was not marked handled
    Handled, // delivered; the event was marked handled
};

// "no-listener", "not-answered", "unhandled", "handled".
const char* LADeliveryName(LADelivery delivery);

// The name of events fired by hand (the device's command line, tests).
inline constexpr const char LAEventNameManualFire[] = "manual.fire";

// What a description file says about a listener.
struct LAListenerDescription {
    std::string title;
    std::string description;
    std::string group;
};

class LAActivator : public NSObject {
    OBJC_INTERFACE(LAActivator)
public:
    // The process's one registry; never released. Also the class method
    // "sharedInstance".
    static LAActivator* sharedInstance();

    // Also the table message "registerListener:forName:". Nil arguments are
    // ignored.
    void registerListener_forName(id listener, const NSString* name);
    // nil when nothing is registered under the name.
    id listenerForName(const NSString* name) const;
    // Registered names, sorted.
    std::vector<std::string> registeredListenerNames_np() const;

    // Hosts: delivers `kind` of `event` to the listener registered under
    // `listenerName` and reports the handled flag afterwards. The delivery
    // runs inside its own autorelease scope; listener and event are held
    // while it runs.
    LADelivery sendEvent_np(LAEventKind kind, const NSString* listenerName, LAEvent* event);
    // The same with a new event named LAEventNameManualFire.
    LADelivery fire_np(const NSString* listenerName, LAEventKind kind = LAEventKind::Receive);

    // Reads every "<listener name>.plist" and "<listener name>/Info.plist" in
    // `folder` (a real folder, not a device path): a property-list dictionary with the string "title" and
    // optionally "description" and "group". A file that cannot be used is
    // skipped with a one-line error on stderr. Returns how many were read.
    int loadListenerDescriptions_np(const std::string& folder);
    // The description read for `name`, or nullptr.
    const LAListenerDescription* listenerDescription_np(const std::string& name) const;

    // How the action is presented: the listener's own answer to the
    // matching metadata query when it implements one, else its description
    // file's text, else nil. Autoreleased (or the listener's object).
    NSString* localizedTitleForListenerName(const NSString* name);
    NSString* localizedDescriptionForListenerName(const NSString* name);
    NSString* localizedGroupForListenerName(const NSString* name);

private:
    ~LAActivator() = default;
    NSString* presentation(const NSString* name, SEL query, std::string LAListenerDescription::*field);

    std::map<std::string, id> listeners_;
    std::map<std::string, LAListenerDescription> descriptions_;
};

// Plain entry points for hosts that open the library at run time (dlopen)
// rather than link against it. `kind` and the result are the integer values
// of LAEventKind and LADelivery.
extern "C" {
int LAActivatorFire_np(const char* listenerName, int kind);
int LAActivatorLoadListenerDescriptions_np(const char* folder);
}
