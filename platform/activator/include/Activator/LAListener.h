// LAListener: what Activator may send to a listener. Every operation is
// optional: Activator sends one only when the listener answers
// respondsToSelector: for it, so a listener implements just what it needs.
//
// Event operations (the listener, then the registry, then the event):
//   activator:receiveEvent:                  the action fired
//   activator:abortEvent:                    the event was aborted
//   activator:otherListenerDidHandleEvent:   another listener took the event
//   activator:receiveDeactivateEvent:        a deactivate event arrived
//
// Metadata queries (the registry, then the listener name; each returns an
// NSString*, nil for "no answer"):
//   activator:requiresLocalizedTitleForListenerName:
//   activator:requiresLocalizedDescriptionForListenerName:
//   activator:requiresLocalizedGroupForListenerName:
// A listener that answers none is presented from its description file (see
// LAActivatorReadListenerDescriptions_np, ActivatorHost_np.h).
#pragma once

#include <objc/runtime.h>

namespace la {

inline SEL receiveEventSelector() { return sel_registerName("activator:receiveEvent:"); }
inline SEL abortEventSelector() { return sel_registerName("activator:abortEvent:"); }
inline SEL otherListenerDidHandleEventSelector() { return sel_registerName("activator:otherListenerDidHandleEvent:"); }
inline SEL receiveDeactivateEventSelector() { return sel_registerName("activator:receiveDeactivateEvent:"); }

inline SEL titleQuerySelector() { return sel_registerName("activator:requiresLocalizedTitleForListenerName:"); }
inline SEL descriptionQuerySelector()
{
    return sel_registerName("activator:requiresLocalizedDescriptionForListenerName:");
}
inline SEL groupQuerySelector() { return sel_registerName("activator:requiresLocalizedGroupForListenerName:"); }

} // namespace la
