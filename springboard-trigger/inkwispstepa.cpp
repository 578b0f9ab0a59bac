// The listener class inkwispstepa: Activator's entry into the module. It
// derives from NSObject and has no fields; all state is in triggerState.
// Its table holds exactly its operations below, so it answers none of the
// listener protocol's metadata queries. The class is made and sent `load`
// when the library is loaded; `load` makes the one instance, which nothing
// ever releases.
#include <objc/NSObject.h>

#include <Activator/LAActivator.h>
#include <CoreFoundation/CFNotificationCenter.h>
#include <Foundation/NSString.h>

#include "TriggerState.h"
#include "inkwisp_constants.h"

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
    id springBoard = objc_send<id>(objc_getClass("SpringBoard"), "sharedApplication"_sel);
    id frontApp = objc_send<id>(springBoard, "_accessibilityFrontMostApplication"_sel);
    if (!frontApp)
        return NO;

    // The target is recorded before it is tested, so a refused trigger
    // still changes it.
    NSString* identifier = objc_send<NSString*>(frontApp, "bundleIdentifier"_sel);
    NSString* copy = identifier ? NSString::alloc()->initWithStdString(identifier->str()) : nullptr;
    if (triggerState.targetBundleIdentifier)
        triggerState.targetBundleIdentifier->release();
    triggerState.targetBundleIdentifier = copy;

    if (!triggerState.targetBundleIdentifier)
        return NO;
    return !triggerState.targetBundleIdentifier->isEqualToString(NSSTR(inkwisppanelid));
}

// Tells the recorded app to hide its filter views: X + "inkwisphide".
void hideInkwisp(id, SEL)
{
    NSString* name = triggerState.targetBundleIdentifier->stringByAppendingString(NSSTR(inkwisppanelhideappend));
    CFNotificationCenterPostNotification(CFNotificationCenterGetDarwinNotifyCenter(), name, nullptr, nullptr, false);
}

void tryToStop(id, SEL) { }

void receiveEvent(id self, SEL, id, LAEvent* event)
{
    if (objc_send<BOOL>(self, "allowToStart"_sel)) {
        objc_send<void>(self, "hideInkwisp"_sel);
        triggerState.waitingForHide = true;
        static_cast<NSObject*>(self)->performSelector_withObject_afterDelay("stage1Path2"_sel, nullptr,
                                                                           kHideWaitSeconds);
    }
    // A message, so a nil event is simply not marked.
    objc_send<void>(event, "setHandled:"_sel, true);
}

void abortEvent(id self, SEL, id, LAEvent*) { objc_send<void>(self, "tryToStop"_sel); }
void otherListenerDidHandleEvent(id self, SEL, id, LAEvent*) { objc_send<void>(self, "tryToStop"_sel); }
void receiveDeactivateEvent(id self, SEL, id, LAEvent*) { objc_send<void>(self, "tryToStop"_sel); }

// Only the base class's teardown.
void dealloc(id self, SEL sel)
{
    IMP base = class_getMethodImplementation(NSObject::class_(), sel);
    reinterpret_cast<void (*)(id, SEL)>(base)(self, sel);
}

// The module's start-up.
void load(id self, SEL)
{
    NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
    LAActivator* activator = LAActivator::sharedInstance();
    id listener = objc_send<id>(self, "new"_sel);
    objc_send<void>(activator, "registerListener:forName:"_sel, listener, NSSTR(inkwispactivator));
    CFNotificationCenterRef center = CFNotificationCenterGetDarwinNotifyCenter();
    CFNotificationCenterAddObserver(center, nullptr, &onSurfaceHidden, NSSTR(inkwispdidhide), nullptr,
                                    CFNotificationSuspensionBehaviorCoalesce);
    CFNotificationCenterAddObserver(center, nullptr, &openOriginalApp, NSSTR(inkwispopenoriginal), nullptr,
                                    CFNotificationSuspensionBehaviorCoalesce);
    pool->drain();
}

// Registers the class with its operations and sends it `load`, as the
// runtime does for a class in a library being loaded.
__attribute__((constructor)) void registerListenerClass()
{
    Class cls = objc_allocateClassPair(NSObject::class_(), "inkwispstepa", 0);
    if (!cls)
        return;
    class_addMethod(cls, "stage1Path2"_sel, imp_cast(&stage1Path2), "v@:");
    class_addMethod(cls, "allowToStart"_sel, imp_cast(&allowToStart), "B@:");
    class_addMethod(cls, "hideInkwisp"_sel, imp_cast(&hideInkwisp), "v@:");
    class_addMethod(cls, "tryToStop"_sel, imp_cast(&tryToStop), "v@:");
    class_addMethod(cls, "activator:receiveEvent:"_sel, imp_cast(&receiveEvent), "v@:@@");
    class_addMethod(cls, "activator:abortEvent:"_sel, imp_cast(&abortEvent), "v@:@@");
    class_addMethod(cls, "activator:otherListenerDidHandleEvent:"_sel, imp_cast(&otherListenerDidHandleEvent),
                    "v@:@@");
    class_addMethod(cls, "activator:receiveDeactivateEvent:"_sel, imp_cast(&receiveDeactivateEvent), "v@:@@");
    class_addMethod(cls, "dealloc"_sel, imp_cast(&dealloc), "v@:");
    class_addMethod(object_getClass(reinterpret_cast<id>(cls)), "load"_sel, imp_cast(&load), "v#:");
    objc_registerClassPair(cls);
    objc_send<void>(cls, "load"_sel);
}

} // namespace

TriggerState triggerState {};
