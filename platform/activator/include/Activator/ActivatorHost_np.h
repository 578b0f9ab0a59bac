// The action library's host hooks: how the process that plays the home
// screen (SpringBoard's host, a test) reads the listeners' description
// files and delivers the action's events to the listeners registered in the
// process's one registry (LAActivator.h), as the phone's system delivers
// them.
//
// A set of functions over the one registry rather than a table of hooks:
// the host calls them when it needs to, and a host that opens the library
// at run time finds the two plain C entry points by name.
#pragma once

#include <Activator/LAEvent.h>
#include <Foundation/NSString.h>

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

// Registered names, sorted.
std::vector<std::string> LAActivatorRegisteredListenerNames_np();

// Delivers `kind` of `event` to the listener registered under
// `listenerName` and reports the handled flag afterwards. The delivery runs
// inside its own autorelease scope; listener and event are held while it
// runs.
LADelivery LAActivatorSendEvent_np(LAEventKind kind, const NSString* listenerName, LAEvent* event);
// The same with a new event named LAEventNameManualFire.
LADelivery LAActivatorFireEvent_np(const NSString* listenerName, LAEventKind kind = LAEventKind::Receive);

// Reads every "<listener name>.plist" and "<listener name>/Info.plist" in
// `folder` (a real folder, not a device path): a property-list dictionary
// with the string "title" and optionally "description" and "group". A file
// that cannot be used is skipped with a line in the system log. Returns how
// many were read.
int LAActivatorReadListenerDescriptions_np(const std::string& folder);
// The description read for `name`, or nullptr.
const LAListenerDescription* LAActivatorListenerDescription_np(const std::string& name);

// Plain entry points for hosts that open the library at run time (dlopen)
// rather than link against it. `kind` and the result are the integer values
// of LAEventKind and LADelivery.
extern "C" {
int LAActivatorFire_np(const char* listenerName, int kind);
int LAActivatorLoadListenerDescriptions_np(const char* folder);
}
