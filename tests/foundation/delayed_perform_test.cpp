// Delayed performs: a message sent through the method table on the main
// run loop, once, no sooner than asked.
#include <CoreFoundation/CFRunLoop_np.h>

#include <Foundation/NSString.h>

#include <gtest/gtest.h>

namespace {

// The target of delayed performs: a run-time class whose method is added
// with class_addMethod, as hooks add theirs.
struct DelayedTarget {
    static inline int calls = 0;
    static inline id lastObject = nullptr;
    static inline double calledAt = -1;

    static void fire(id, SEL, id object)
    {
        ++calls;
        lastObject = object;
        calledAt = cf::RunLoop::main().now();
    }

    static Class cls()
    {
        static Class c = [] {
            Class made = objc_allocateClassPair(NSObject::class_(), "RunLoopDelayedTarget", 0);
            objc_registerClassPair(made);
            class_addMethod(made, "fire:"_sel, imp_cast(&fire), "v@:@");
            return made;
        }();
        return c;
    }

    // A new target on an idle main loop whose clock reads `now`, with no
    // send counted yet.
    static NSObject* fresh(cf::RunLoop& loop, double now)
    {
        loop.useVirtualClock(now);
        loop.drain();
        calls = 0;
        return static_cast<NSObject*>(class_createInstance(cls(), 0));
    }
};

TEST(DelayedPerform, SendsOnceThroughTheTableNoSoonerThanTheDelayAndHoldsBoth)
{
    cf::RunLoop& loop = cf::RunLoop::main();
    NSObject* target = DelayedTarget::fresh(loop, 10);
    long before = objc_liveInstanceCount(DelayedTarget::cls()) - 1;
    NSString* object = NSString::alloc()->initWithStdString("payload");
    target->performSelector_withObject_afterDelay("fire:"_sel, reinterpret_cast<id>(object), 0.4);
    target->release();
    EXPECT_EQ(objc_liveInstanceCount(DelayedTarget::cls()), before + 1) << "the receiver is kept until the send";
    EXPECT_EQ(object->retainCount(), 2);

    loop.drain();
    loop.advanceBy(0.375);
    EXPECT_EQ(DelayedTarget::calls, 0);
    loop.advanceBy(0.25);
    EXPECT_EQ(DelayedTarget::calls, 1);
    EXPECT_EQ(DelayedTarget::lastObject, reinterpret_cast<id>(object));
    EXPECT_GE(DelayedTarget::calledAt, 10.4);
    EXPECT_EQ(objc_liveInstanceCount(DelayedTarget::cls()), before) << "the receiver is released after the send";
    EXPECT_EQ(object->retainCount(), 1);

    loop.advanceBy(10);
    EXPECT_EQ(DelayedTarget::calls, 1);
    object->release();
}

TEST(DelayedPerform, TwoPerformsBothRunAndANilObjectIsFine)
{
    cf::RunLoop& loop = cf::RunLoop::main();
    NSObject* target = DelayedTarget::fresh(loop, 0);
    target->performSelector_withObject_afterDelay("fire:"_sel, nullptr, 0.4);
    loop.advanceBy(0.2);
    target->performSelector_withObject_afterDelay("fire:"_sel, nullptr, 0.4);
    loop.advanceBy(0.25);
    EXPECT_EQ(DelayedTarget::calls, 1) << "the first is not replaced by the second";
    EXPECT_EQ(DelayedTarget::lastObject, nullptr);
    loop.advanceBy(0.25);
    EXPECT_EQ(DelayedTarget::calls, 2);
    EXPECT_EQ(target->retainCount(), 1);
    target->release();
}

// The send is a default-mode timer: while the loop tracks a touch it waits,
// and it runs in the first default-mode turn after.
TEST(DelayedPerform, WaitsWhileTheLoopTracks)
{
    cf::RunLoop& loop = cf::RunLoop::main();
    NSObject* target = DelayedTarget::fresh(loop, 0);
    target->performSelector_withObject_afterDelay("fire:"_sel, nullptr, 0.4);
    target->release();
    loop.pushMode(cf::RunLoopMode::Tracking);
    loop.advanceBy(2);
    EXPECT_EQ(DelayedTarget::calls, 0);
    loop.popMode();
    loop.drain();
    EXPECT_EQ(DelayedTarget::calls, 1);
    EXPECT_EQ(DelayedTarget::calledAt, 2);
}

} // namespace
