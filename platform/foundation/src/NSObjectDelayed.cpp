// Delayed performs: a one-shot timer in the main run loop's default mode,
// as on the phone, that sends the selector through the method table, so
// replaced or added methods run. While the loop turns in the tracking mode
// (a touch is down) the send waits until tracking ends.
// The receiver and the object are held until the send has returned. The
// object is passed when the selector takes an argument.
#include <objc/NSObject.h>

#include <CoreFoundation/CFRunLoop_np.h>

#include <cstring>

namespace {

void performAfterDelayImp(id self, SEL, SEL sel, id object, double delay)
{
    reinterpret_cast<NSObject*>(self)->performSelector_withObject_afterDelay(sel, object, delay);
}

// Foundation owns the run loop, so it adds the message to the root class
// when it loads, as a category would.
[[maybe_unused]] const bool registered = class_addMethod(
    NSObject::class_(), "performSelector:withObject:afterDelay:"_sel, imp_cast(&performAfterDelayImp), "v@::@d");

} // namespace

void NSObject::performSelector_withObject_afterDelay(SEL sel, id object, double delay)
{
    id self = objc_retain(this);
    objc_retain(object);
    cf::RunLoop::main().addTimer(
        delay,
        [self, sel, object] {
            // A selector without a colon takes no argument, and its method is
            // called as one that takes none; the object is only kept alive.
            if (std::strchr(sel_getName(sel), ':'))
                objc_send<void>(self, sel, object);
            else
                objc_send<void>(self, sel);
            objc_release(object);
            objc_release(self);
        },
        cf::RunLoopMode::Default);
}
