// Delayed performs: a one-shot timer on the main run loop that sends the
// selector through the method table, so replaced or added methods run.
// The receiver and the object are held until the send has returned.
#include <objc/NSObject.h>

#include <CoreFoundation/CFRunLoop_np.h>

void NSObject::performSelector_withObject_afterDelay(SEL sel, id object, double delay)
{
    id self = objc_retain(this);
    objc_retain(object);
    cf::RunLoop::main().addTimer(delay, [self, sel, object] {
        objc_send<void>(self, sel, object);
        objc_release(object);
        objc_release(self);
    });
}
