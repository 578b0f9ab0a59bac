// The run loop on a virtual clock: timer order and timing, posted work,
// fd sources, turn observers and modes.
#include <CoreFoundation/CFRunLoop_np.h>

#include <objc/NSObject.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

// Each test gets a fresh loop whose clock starts at 100 and moves only when the test advances it,
// so due times can be compared exactly. The turn observer counts turns, which lets a test tell
// work done in one turn from work spread over several.
struct VirtualLoop : ::testing::Test {
    cf::RunLoop loop;
    int turns = 0;
    void SetUp() override
    {
        loop.useVirtualClock(100);
        loop.addTurnObserver([this] { ++turns; });
    }
};

TEST_F(VirtualLoop, TimersRunInDueOrderAtTheirDueTime)
{
    std::vector<std::pair<std::string, double>> ran;
    // The returned callback copies `name` but reads the clock when it runs, so each entry holds
    // the time the timer saw, not the time it was added.
    auto record = [&](const std::string& name) { return [&ran, name, this] { ran.emplace_back(name, loop.now()); }; };
    loop.addTimer(0.75, record("c"));
    loop.addTimer(0.25, record("a"));
    loop.addTimer(0.5, record("b"));
    // Due at the same moment as "a" but added after "b": equal due times keep the order of adding.
    loop.addTimer(0.25, record("a2"));
    // A negative delay counts as already due. It runs at 100, not at 99.
    loop.addTimer(-1, record("now"));

    loop.advanceBy(0.2);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].first, "now");
    loop.advanceBy(0.8);
    // One advance from 100.2 to 101 passes four timers, and each sees its own due time instead of
    // 101. Quarters are exact in binary, so comparing with == works here.
    std::vector<std::pair<std::string, double>> expected {
        { "now", 100 }, { "a", 100.25 }, { "a2", 100.25 }, { "b", 100.5 }, { "c", 100.75 }
    };
    EXPECT_EQ(ran, expected);
    EXPECT_DOUBLE_EQ(loop.now(), 101);
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST_F(VirtualLoop, NothingFiresBeforeItsDueTime)
{
    int fired = 0;
    loop.addTimer(0.4, [&] { ++fired; });
    loop.drain();
    loop.advanceBy(0.3999);
    EXPECT_EQ(fired, 0);
    // The extra 1e-9 keeps rounding in the sums from leaving the clock just short of 100.4.
    loop.advanceBy(0.0001 + 1e-9);
    EXPECT_EQ(fired, 1);
    loop.advanceBy(5);
    EXPECT_EQ(fired, 1) << "timers run once";
}

TEST_F(VirtualLoop, WorkAddedWhileRunningWaitsForALaterTurn)
{
    std::vector<std::string> ran;
    bool inFirst = false;
    loop.addTimer(0, [&] {
        // Set only while the first callback is on the stack, so a nested call made in place would
        // record an "inside" label.
        inFirst = true;
        loop.addTimer(0, [&] { ran.push_back(inFirst ? "timer inside" : "timer"); });
        loop.post([&] { ran.push_back(inFirst ? "work inside" : "work"); });
        ran.push_back("first");
        inFirst = false;
    });
    ASSERT_TRUE(loop.runOnce(0));
    EXPECT_EQ(ran, std::vector<std::string> { "first" });
    EXPECT_EQ(turns, 1);
    loop.drain();
    // Both ran in the second turn, posted work before the due timer although the timer was added
    // first.
    EXPECT_EQ(ran, (std::vector<std::string> { "first", "work", "timer" }));
    EXPECT_EQ(turns, 2);
}

TEST_F(VirtualLoop, PostedWorkAndObserversRunOnlyInTurnsThatDidSomething)
{
    int work = 0;
    loop.post([&] { ++work; });
    EXPECT_EQ(work, 0) << "post never runs the work in place";
    loop.drain();
    EXPECT_EQ(work, 1);
    EXPECT_EQ(turns, 1);
    loop.drain();
    EXPECT_FALSE(loop.runOnce(0));
    loop.advanceBy(3);
    EXPECT_EQ(turns, 1) << "idle turns call no observer";
}

TEST_F(VirtualLoop, ReadableFdsAreServedUntilRemoved)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string got;
    loop.addFd(fds[0], [&] {
        char c;
        // Takes one byte per call, so "ab" needs two turns: the fd is still readable after the
        // first.
        if (::read(fds[0], &c, 1) == 1)
            got += c;
    });
    loop.drain();
    EXPECT_EQ(got, "");
    ASSERT_EQ(::write(fds[1], "ab", 2), 2);
    loop.drain();
    EXPECT_EQ(got, "ab");
    EXPECT_EQ(turns, 2);

    loop.removeFd(fds[0]);
    // Left unread in the pipe, so the fd stays readable and only its removal keeps the callback
    // from running.
    ASSERT_EQ(::write(fds[1], "c", 1), 1);
    loop.drain();
    EXPECT_EQ(got, "ab");
    ::close(fds[0]);
    ::close(fds[1]);
}

// What a callback autoreleases is gone before the next callback of the same
// turn runs, whichever kind of source each is.
TEST_F(VirtualLoop, EachCallbackHasItsOwnAutoreleaseScope)
{
    // Class names are global to the process, so a repeated run of this test needs a new one.
    static int serial = 0;
    Class cls = objc_allocateClassPair(NSObject::class_(), ("RunLoopTemp" + std::to_string(++serial)).c_str(), 0);
    objc_registerClassPair(cls);
    std::vector<long> aliveBefore;
    auto source = [&] {
        aliveBefore.push_back(objc_liveInstanceCount(cls));
        objc_autorelease(class_createInstance(cls, 0));
    };
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    loop.addFd(fds[0], [&] {
        char c;
        EXPECT_EQ(::read(fds[0], &c, 1), 1);
        source();
    });
    for (int i = 0; i < 3; ++i) {
        loop.post(source);
        loop.addTimer(0, source);
    }
    ASSERT_TRUE(loop.runOnce(0));
    // One fd, three posts and three timers, all in one turn. With a single scope for the whole
    // turn the counts would climb from 0 to 6.
    EXPECT_EQ(aliveBefore, std::vector<long>(7, 0));
    EXPECT_EQ(objc_liveInstanceCount(cls), 0);
    loop.removeFd(fds[0]);
    ::close(fds[0]);
    ::close(fds[1]);
}

// Each kind of source in each place it can be scheduled, and which of the
// two modes serves it.
TEST_F(VirtualLoop, EachModeServesItsOwnAndTheCommonModes)
{
    using cf::RunLoopMode;
    struct Place {
        const char* name;
        RunLoopMode mode;
        bool inDefault;
        bool inTracking;
    };
    const Place places[] = {
        { "default", RunLoopMode::Default, true, false },
        { "tracking", RunLoopMode::Tracking, false, true },
        { "common", RunLoopMode::Common, true, true },
    };
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The fd callback never reads this byte, so the fd is readable in all six passes.
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    for (const Place& place : places) {
        for (RunLoopMode turnMode : { RunLoopMode::Default, RunLoopMode::Tracking }) {
            bool tracking = turnMode == RunLoopMode::Tracking;
            SCOPED_TRACE(std::string(place.name) + (tracking ? " in tracking" : " in default"));
            std::vector<std::string> ran;
            loop.addTimer(
                0.1, [&] { ran.push_back("timer"); }, place.mode);
            loop.post([&] { ran.push_back("work"); }, place.mode);
            loop.addFd(
                fds[0], [&] { ran.push_back("fd"); }, place.mode);
            if (tracking)
                loop.pushMode(turnMode);
            EXPECT_EQ(loop.currentMode(), turnMode);
            loop.runOnce(0);
            // Removed before the clock moves, or the still readable fd would be served again and
            // add more "fd" entries.
            loop.removeFd(fds[0]);
            loop.advanceBy(1);
            bool served = tracking ? place.inTracking : place.inDefault;
            EXPECT_EQ(ran, served ? (std::vector<std::string> { "work", "fd", "timer" }) : std::vector<std::string> {});
            // Back in the other mode what waited runs, the timer however late.
            loop.popMode();
            if (!served) {
                // Switches to the mode that does serve this place. The fd is already gone, so only
                // the work and the overdue timer are left to run.
                loop.pushMode(tracking ? RunLoopMode::Default : RunLoopMode::Tracking);
                loop.drain();
                loop.popMode();
                EXPECT_EQ(ran, (std::vector<std::string> { "work", "timer" }));
            }
            EXPECT_EQ(loop.pendingTimers(), 0u);
        }
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

// A default-mode timer due while the loop tracks runs in the first default
// turn after tracking ends, and the clock goes on past it meanwhile.
TEST_F(VirtualLoop, ADefaultTimerDueWhileTrackingRunsWhenTrackingEnds)
{
    using cf::RunLoopMode;
    std::vector<std::pair<std::string, double>> ran;
    loop.addTimer(
        0.4, [&] { ran.emplace_back("delayed", loop.now()); }, RunLoopMode::Default);
    loop.addTimer(0.6, [&] { ran.emplace_back("common", loop.now()); });
    loop.pushMode(RunLoopMode::Tracking);
    // The default timer, due at 100.4, is held back without stopping the clock. The one added
    // without a mode runs at 100.6 even while tracking.
    loop.advanceBy(1);
    EXPECT_EQ(ran, (std::vector<std::pair<std::string, double>> { { "common", 100.6 } }));
    EXPECT_EQ(loop.pendingTimers(), 1u);
    // Pushing nests: the inner mode ends, the tracking one goes on.
    loop.pushMode(RunLoopMode::Tracking);
    loop.popMode();
    loop.drain();
    EXPECT_EQ(ran.size(), 1u);

    loop.popMode();
    EXPECT_EQ(loop.currentMode(), RunLoopMode::Default);
    loop.drain();
    // The held timer sees the current time, 101, not the 100.4 it was due at.
    EXPECT_EQ(ran, (std::vector<std::pair<std::string, double>> { { "common", 100.6 }, { "delayed", 101 } }));
    loop.popMode();
    EXPECT_EQ(loop.currentMode(), RunLoopMode::Default) << "popping with nothing pushed does nothing";
}

// The real clock: a timer is never early, and run() turns until stop().
TEST(RealClockLoop, RunWaitsForTheTimerAndStops)
{
    cf::RunLoop loop;
    EXPECT_FALSE(loop.usesVirtualClock());
    // Read before the timer is added, so the due time cannot be earlier than start + 0.02.
    double start = loop.now();
    double firedAt = 0;
    loop.addTimer(0.02, [&] {
        firedAt = loop.now();
        // Called from inside the callback, this is what lets run() below return.
        loop.stop();
    });
    loop.run();
    // Only a lower bound: a busy machine may run the timer late.
    EXPECT_GE(firedAt - start, 0.02);
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

} // namespace
