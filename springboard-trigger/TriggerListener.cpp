// The listener class inkwispstepa: Activator's entry into the module. It
// derives from NSObject and has no fields; all state is in triggerState.
// Its table holds exactly its operations below, so it answers none of the
// listener protocol's metadata queries. The class is made and sent `load`
// when the library is loaded; `load` makes the one instance, which nothing
// ever releases.
#include "InkwispConstants.h"
#include "InkwispMessage.h"
#include "TriggerModule.h"
#include "TriggerState.h"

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
    id springBoard = msg<id>(cls("SpringBoard"), "sharedApplication"_sel);
    id frontApp = msg<id>(springBoard, "_accessibilityFrontMostApplication"_sel);
    if (frontApp == nil)
        return NO;

    // The target is recorded before it is tested, so a refused trigger
    // still changes it.
    CFStringRef identifier = msg<CFStringRef>(frontApp, "bundleIdentifier"_sel);
    CFStringRef copy = identifier != nullptr ? CFStringCreateCopy(kCFAllocatorDefault, identifier) : nullptr;
    if (triggerState.targetBundleIdentifier != nullptr)
        CFRelease(triggerState.targetBundleIdentifier);
    triggerState.targetBundleIdentifier = copy;

    if (triggerState.targetBundleIdentifier == nullptr)
        return NO;
    return !msg<BOOL>(triggerState.targetBundleIdentifier, "isEqualToString:"_sel, CFSTR(INKWISPPANELID));
}

// Tells the recorded app to hide its filter views: X + "inkwisphide". With
// no recorded app the name is nil and nothing is posted.
void hideInkwisp(id, SEL)
{
    CFStringRef name = msg<CFStringRef>(triggerState.targetBundleIdentifier, "stringByAppendingString:"_sel,
                                        CFSTR(INKWISPPANELHIDEAPPEND));
    if (name != nullptr)
        CFNotificationCenterPostNotification(CFNotificationCenterGetDarwinNotifyCenter(), name, nullptr, nullptr,
                                             false);
}

void tryToStop(id, SEL) { }

void receiveEvent(id self, SEL, id, id event)
{
    if (msg<BOOL>(self, "allowToStart"_sel)) {
        msg<void>(self, "hideInkwisp"_sel);
        triggerState.waitingForHide = true;
        msg<void>(self, "performSelector:withObject:afterDelay:"_sel, "stage1Path2"_sel, id(nil), kHideWaitSeconds);
    }
    // A message, so a nil event is simply not marked.
    msg<void>(event, "setHandled:"_sel, YES);
}

void abortEvent(id self, SEL, id, id) { msg<void>(self, "tryToStop"_sel); }
void otherListenerDidHandleEvent(id self, SEL, id, id) { msg<void>(self, "tryToStop"_sel); }
void receiveDeactivateEvent(id self, SEL, id, id) { msg<void>(self, "tryToStop"_sel); }

// Only the base class's teardown.
void dealloc(id self, SEL op) { implementationOf(cls("NSObject"), op, &dealloc)(self, op); }

// The module's start-up.
void load(id self, SEL)
{
    id pool = msg<id>(msg<id>(cls("NSAutoreleasePool"), "alloc"_sel), "init"_sel);
    id activator = msg<id>(cls("LAActivator"), "sharedInstance"_sel);
    id listener = msg<id>(self, "new"_sel);
    msg<void>(activator, "registerListener:forName:"_sel, listener, CFSTR(INKWISPACTIVATOR));
    CFNotificationCenterRef center = CFNotificationCenterGetDarwinNotifyCenter();
    CFNotificationCenterAddObserver(center, nullptr, &onSurfaceHidden, CFSTR(INKWISPDIDHIDE), nullptr,
                                    CFNotificationSuspensionBehaviorCoalesce);
    CFNotificationCenterAddObserver(center, nullptr, &openOriginalApp, CFSTR(INKWISPOPENORIGINAL), nullptr,
                                    CFNotificationSuspensionBehaviorCoalesce);
    msg<void>(pool, "drain"_sel);
}

// Registers the class with its operations and sends it `load`, as the
// runtime does for a class in a library being loaded.
__attribute__((constructor)) void registerListenerClass()
{
    Class listenerClass = objc_allocateClassPair(cls("NSObject"), "inkwispstepa", 0);
    if (listenerClass == Nil)
        return;
    addMethod(listenerClass, "stage1Path2"_sel, &stage1Path2);
    addMethod(listenerClass, "allowToStart"_sel, &allowToStart);
    addMethod(listenerClass, "hideInkwisp"_sel, &hideInkwisp);
    addMethod(listenerClass, "tryToStop"_sel, &tryToStop);
    addMethod(listenerClass, "activator:receiveEvent:"_sel, &receiveEvent);
    addMethod(listenerClass, "activator:abortEvent:"_sel, &abortEvent);
    addMethod(listenerClass, "activator:otherListenerDidHandleEvent:"_sel, &otherListenerDidHandleEvent);
    addMethod(listenerClass, "activator:receiveDeactivateEvent:"_sel, &receiveDeactivateEvent);
    addMethod(listenerClass, "dealloc"_sel, &dealloc);
    addClassMethod(listenerClass, "load"_sel, &load);
    objc_registerClassPair(listenerClass);
    msg<void>(listenerClass, "load"_sel);
}

} // namespace
