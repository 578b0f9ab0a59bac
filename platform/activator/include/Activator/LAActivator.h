// LAActivator: the action library's registry. Listeners register under a
// listener name; an event assigned to that name is delivered to the
// listener's optional event operations (see LAListener.h).
//
// The registry holds one reference to each registered listener. A name
// registered again goes to the later listener. Registrations live until the
// process ends. The host delivers events and reads the listeners'
// description files through ActivatorHost_np.h.
#pragma once

#include <objc/NSObject.h>

#include <Activator/LAEvent.h>
#include <Activator/LAListener.h>
#include <Foundation/NSString.h>

#include <map>
#include <string>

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

    // How the action is presented: the listener's own answer to the
    // matching metadata query when it implements one, else its description
    // file's text, else nil. Autoreleased (or the listener's object).
    NSString* localizedTitleForListenerName(const NSString* name);
    NSString* localizedDescriptionForListenerName(const NSString* name);
    NSString* localizedGroupForListenerName(const NSString* name);

private:
    ~LAActivator() = default;
    friend struct LAActivatorHostAccess;

    std::map<std::string, id> listeners_;
};
