// The Darwin notify center within one process: delivery on the run loop,
// never inside the post, the names it refuses, and the C++ type of its
// suspension behaviour.
#include <CoreFoundation/CFNotificationCenter.h>
#include <CoreFoundation/CFNotificationCenter_np.h>
#include <CoreFoundation/CFRunLoop_np.h>
#include <CoreFoundation/CFSystemLog_np.h>

#include <objc/NSObject.h>

#include "CFTestText.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace {

// The suspension behaviour is an enumeration of its own over CFIndex, with
// the phone's values, so no plain integer passes for it.
static_assert(std::is_enum_v<CFNotificationSuspensionBehavior>);
static_assert(std::is_same_v<std::underlying_type_t<CFNotificationSuspensionBehavior>, CFIndex>);
static_assert(!std::is_convertible_v<CFIndex, CFNotificationSuspensionBehavior>);
// The constants still compare with plain integers; it is the conversion from an integer to the
// enumeration that the assertion above rules out.
static_assert(CFNotificationSuspensionBehaviorDrop == 1 && CFNotificationSuspensionBehaviorCoalesce == 2
              && CFNotificationSuspensionBehaviorHold == 3 && CFNotificationSuspensionBehaviorDeliverImmediately == 4);

// The name is copied into a string of its own, so it can be checked after the callback has
// returned. The other members are bare pointers, used for comparison and not followed.
struct Delivery {
    void* observer;
    std::string name;
    const void* object;
    CFDictionaryRef userInfo;
};

std::vector<Delivery> deliveries;

void record(CFNotificationCenterRef, void* observer, CFStringRef name, const void* object, CFDictionaryRef userInfo)
{
    deliveries.push_back({ observer, name->str(), object, userInfo });
}

// The tests add observers and do not remove them, so each test uses names of its own. Observing a
// name again in another test could add deliveries to that test's count.
struct NotifyCenter : ::testing::Test {
    CFNotificationCenterRef center = CFNotificationCenterGetDarwinNotifyCenter();
    void SetUp() override
    {
        cf::RunLoop::main().useVirtualClock(0);
        // Runs whatever an earlier test left queued. It has to come before the two clears below,
        // since such work may still call record or write to the log.
        cf::RunLoop::main().drain();
        deliveries.clear();
        CFSystemLogSetEcho_np(false);
        CFSystemLogStartCapture_np();
        CFSystemLogClearCapture_np();
    }
    // The string is released when the scope ends, so a registration made here works later only
    // because the center keeps the name itself.
    void observe(const std::string& name, void* observer = nullptr)
    {
        AutoreleaseScope scope;
        CFNotificationCenterAddObserver(center, observer, &record, autoreleasedText(name), nullptr,
                                        CFNotificationSuspensionBehaviorCoalesce);
    }
    void post(const std::string& name)
    {
        AutoreleaseScope scope;
        CFNotificationCenterPostNotification(center, autoreleasedText(name), nullptr, nullptr, false);
    }
};

TEST_F(NotifyCenter, DeliversOnTheRunLoopNeverInsideThePost)
{
    int token = 0;
    // The address of token serves as an identity: finding it in the delivery shows that this
    // observer was called and not the one for the other name.
    observe("cftest.local", &token);
    observe("cftest.other");
    EXPECT_EQ(CFNotificationCenterGetDarwinNotifyCenter(), center);

    post("cftest.local");
    EXPECT_TRUE(deliveries.empty());
    cf::RunLoop::main().drain();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].observer, &token);
    EXPECT_EQ(deliveries[0].name, "cftest.local");
    EXPECT_EQ(deliveries[0].object, nullptr);
    EXPECT_EQ(deliveries[0].userInfo, nullptr);

    // Posting a name without observers is no error: it adds no delivery and, unlike a refused
    // name, no log line.
    post("cftest.nobody");
    cf::RunLoop::main().drain();
    EXPECT_EQ(deliveries.size(), 1u);
    EXPECT_TRUE(CFSystemLogCapturedTexts_np().empty());
}

// Notifications are delivered in the common modes: a loop tracking a touch
// still hands them over at once.
TEST_F(NotifyCenter, DeliversWhileTheLoopTracks)
{
    observe("cftest.tracking");
    // The mode is pushed before the post and stays on during the drain, so delivery has to happen
    // while tracking. It is popped before the assertion, which returns on failure and would
    // otherwise leave the mode on for later tests.
    cf::RunLoop::main().pushMode(cf::RunLoopMode::Tracking);
    post("cftest.tracking");
    cf::RunLoop::main().drain();
    cf::RunLoop::main().popMode();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].name, "cftest.tracking");
}

TEST_F(NotifyCenter, KeepsItsOwnCopyOfTheName)
{
    CFStringRef name = ownedText("cftest.copied");
    // This registers directly and not through observe, so the test can give up its reference at a
    // known point, before the post.
    CFNotificationCenterAddObserver(center, nullptr, &record, name, nullptr, CFNotificationSuspensionBehaviorCoalesce);
    CFRelease(name);
    post("cftest.copied");
    cf::RunLoop::main().drain();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].name, "cftest.copied");
}

TEST_F(NotifyCenter, RefusesMissingAndTooLongNamesWithOneLineEach)
{
    // The limit is inclusive: a name of exactly that length is accepted, and one character more is
    // refused. The captured log lines go 0, 1, 2 for the two refused registrations, then 4 after
    // the two refused posts.
    std::string longest(CFNotificationNameLimit, 'n');
    std::string tooLong(CFNotificationNameLimit + 1, 'n');
    observe(longest);
    observe(tooLong);
    EXPECT_EQ(CFSystemLogCapturedTexts_np().size(), 1u);
    CFNotificationCenterAddObserver(center, nullptr, &record, nullptr, nullptr,
                                    CFNotificationSuspensionBehaviorCoalesce);
    EXPECT_EQ(CFSystemLogCapturedTexts_np().size(), 2u);

    post(tooLong);
    CFNotificationCenterPostNotification(center, nullptr, nullptr, nullptr, false);
    EXPECT_EQ(CFSystemLogCapturedTexts_np().size(), 4u);
    cf::RunLoop::main().drain();
    EXPECT_TRUE(deliveries.empty());

    // The name at the limit also works for posting. It reaches its observer whole, not cut short,
    // and the log stays at 4 lines.
    post(longest);
    cf::RunLoop::main().drain();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].name, longest);
    EXPECT_EQ(CFSystemLogCapturedTexts_np().size(), 4u);
}

} // namespace
