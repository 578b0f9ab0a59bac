// LAEvent: one occurrence of an event that Activator hands to a listener.
// It carries the event's name and a handled flag that starts false; a
// listener that acted on the event marks it with setHandled:.
#pragma once

#include <objc/NSObject.h>

#include <Foundation/NSString.h>

class LAEvent : public NSObject {
    OBJC_INTERFACE(LAEvent)
public:
    // Autoreleased; the name is copied.
    static LAEvent* eventWithName(const NSString* name);

    NSString* name() const { return name_; }
    bool isHandled() const { return handled_; }
    // Sent through the table ("setHandled:"), so a replaced method sees it.
    void setHandled(bool handled);

private:
    ~LAEvent();
    friend struct LAEventAccess;
    NSString* name_ = nullptr;
    bool handled_ = false;
};
