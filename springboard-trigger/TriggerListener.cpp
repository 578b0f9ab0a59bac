// The listener class inkwispstepa: Activator's entry into the module. It
// derives from NSObject and has no fields; all state is in triggerState.
// Its table holds exactly its operations below, so it answers none of the
// listener protocol's metadata queries. The class is made and sent `load`
// when the library is loaded; `load` makes the one instance, which nothing
// ever releases.
#include "TriggerModule.h"
#include "TriggerState.h"
#include "InkwispConstants.h"
#include "InkwispMessage.h"

#include <CoreFoundation/CFString.h>

using namespace inkwisp;

namespace {

// How long a hide wait lasts when no inkwispdidhide ends it first.
constexpr double kHideWaitSeconds = 0.4;

// The delayed end of the hide wait.
void stage1Path2(id, SEL) { endHideWait(); }

// Records the app in front and says whether a trigger may start now.
BOOL allowToStart(id, SEL)
{
    if (triggerState.capturing)
        return NO;
    id springBoard = msg<id>(cls("SpringBoard"), sel("sharedApplication"));
    id frontApp = msg<id>(springBoard, sel("_accessibilityFrontMostApplication"));
    if (frontApp == nil)
        return NO;

    // The target is recorded before it is tested, so a refused trigger
    // still changes it.
    CFStringRef identifier = msg<CFStringRef>(frontApp, sel("bundleIdentifier"));
    CFStringRef copy = identifier != nullptr ? CFStringCreateCopy(kCFAllocatorDefault, identifier) : nullptr;
    if (triggerState.targetBundleIdentifier != nullptr)
        CFRelease(triggerState.targetBundleIdentifier);
    triggerState.targetBundleIdentifier = copy;

    if (triggerState.targetBundleIdentifier == nullptr)
        return NO;
    return !msg<BOOL>(triggerState.targetBundleIdentifier, sel("isEqualToString:"), CFSTR(INKWISPPANELID));
}

// Tells the recorded app to hide its filter views: X + "inkwisphide". With
// no recorded app the name is nil and nothing is posted.
void hideInkwisp(id, SEL)
{
    CFStringRef name = msg<CFStringRef>(triggerState.targetBundleIdentifier, sel("stringByAppendingString:"),
                                        CFSTR(INKWISPPANELHIDEAPPEND));
    if (name != nullptr)
        CFNotificationCenterPostNotification(CFNotificationCenterGetDarwinNotifyCenter(), name, nullptr, nullptr,
                                             false);
}

void tryToStop(id, SEL) { }

void receiveEvent(id self, SEL, id, id event)
{
    if (msg<BOOL>(self, sel("allowToStart"))) {
        msg<void>(self, sel("hideInkwisp"));
        triggerState.waitingForHide = true;
        msg<void>(self, sel("performSelector:withObject:afterDelay:"), sel("stage1Path2"), id(nil), kHideWaitSeconds);
    }
    // A message, so a nil event is simply not marked.
    msg<void>(event, sel("setHandled:"), YES);
}

void abortEvent(id self, SEL, id, id) { msg<void>(self, sel("tryToStop")); }
void otherListenerDidHandleEvent(id self, SEL, id, id) { msg<void>(self, sel("tryToStop")); }
void receiveDeactivateEvent(id self, SEL, id, id) { msg<void>(self, sel("tryToStop")); }

// Only the base class's teardown.
void dealloc(id self, SEL op)
{
    IMP base = class_getMethodImplementation(cls("NSObject"), op);
    reinterpret_cast<void (*)(id, SEL)>(base)(self, op);
}

// The module's start-up.
void load(id self, SEL)
{
    id pool = msg<id>(msg<id>(cls("NSAutoreleasePool"), sel("alloc")), sel("init"));
    id activator = msg<id>(cls("LAActivator"), sel("sharedInstance"));
    id listener = msg<id>(self, sel("new"));
    msg<void>(activator, sel("registerListener:forName:"), listener, CFSTR(INKWISPACTIVATOR));
    CFNotificationCenterRef center = CFNotificationCenterGetDarwinNotifyCenter();
    CFNotificationCenterAddObserver(center, nullptr, &onSurfaceHidden, CFSTR(INKWISPDIDHIDE), nullptr,
                                    CFNotificationSuspensionBehaviorCoalesce);
    CFNotificationCenterAddObserver(center, nullptr, &openOriginalApp, CFSTR(INKWISPOPENORIGINAL), nullptr,
                                    CFNotificationSuspensionBehaviorCoalesce);
    msg<void>(pool, sel("drain"));
}

// Registers the class with its operations and sends it `load`, as the
// runtime does for a class in a library being loaded.
__attribute__((constructor)) void registerListenerClass()
{
    Class listenerClass = objc_allocateClassPair(cls("NSObject"), "inkwispstepa", 0);
    if (listenerClass == Nil)
        return;
    class_addMethod(listenerClass, sel("stage1Path2"), imp(&stage1Path2), "v@:");
    class_addMethod(listenerClass, sel("allowToStart"), imp(&allowToStart), "B@:");
    class_addMethod(listenerClass, sel("hideInkwisp"), imp(&hideInkwisp), "v@:");
    class_addMethod(listenerClass, sel("tryToStop"), imp(&tryToStop), "v@:");
    class_addMethod(listenerClass, sel("activator:receiveEvent:"), imp(&receiveEvent), "v@:@@");
    class_addMethod(listenerClass, sel("activator:abortEvent:"), imp(&abortEvent), "v@:@@");
    class_addMethod(listenerClass, sel("activator:otherListenerDidHandleEvent:"), imp(&otherListenerDidHandleEvent),
                    "v@:@@");
    class_addMethod(listenerClass, sel("activator:receiveDeactivateEvent:"), imp(&receiveDeactivateEvent), "v@:@@");
    class_addMethod(listenerClass, sel("dealloc"), imp(&dealloc), "v@:");
    class_addMethod(object_getClass(reinterpret_cast<id>(listenerClass)), sel("load"), imp(&load), "v@:");
    objc_registerClassPair(listenerClass);
    msg<void>(listenerClass, sel("load"));
}

} // namespace
