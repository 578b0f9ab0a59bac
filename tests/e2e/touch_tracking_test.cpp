// SpringBoard's touch handling and its main loop's mode: a delayed perform
// made while a touch is down runs once the touch ends, a notification at
// once. The loop's clock is virtual.
#include "TouchTracking.h"

#include <CoreFoundation/CFRunLoop_np.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cf::RunLoopMode;
using simdev::TouchTracking;

// Flattens the phases into one request's words, each phase followed by the same two: stages({
// "began", "ended" }) gives began, 10, 20, ended, 10, 20, so a single request can carry several
// stages.
std::vector<std::string> stages(std::initializer_list<const char*> phases)
{
    std::vector<std::string> words;
    for (const char* phase : phases)
        words.insert(words.end(), { phase, "10", "20" });
    return words;
}

TEST(TouchTracking, TheLoopTracksFromTheStageThatBeginsATouchToTheOneThatEndsIt)
{
    struct Case {
        const char* name;
        // One inner list per follow() call, so a case can split a touch over several requests or
        // put it all in one.
        std::vector<std::vector<std::string>> requests;
        bool tracking;
    };
    const Case cases[] = {
        { "began", { stages({ "began" }) }, true },
        { "began, moved", { stages({ "began" }), stages({ "moved", "moved" }) }, true },
        { "one request, tap", { stages({ "began", "moved", "ended" }) }, false },
        { "cancelled", { stages({ "began" }), stages({ "cancelled" }) }, false },
        { "began twice, ended once", { stages({ "began" }), stages({ "began" }), stages({ "ended" }) }, false },
        { "moved alone", { stages({ "moved" }) }, false },
        { "ended, then began", { stages({ "ended", "began" }) }, true },
    };
    cf::RunLoop& loop = cf::RunLoop::main();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TouchTracking tracking;
        for (const auto& request : c.requests)
            tracking.follow(request);
        EXPECT_EQ(tracking.tracking(), c.tracking);
        EXPECT_EQ(loop.currentMode(), c.tracking ? RunLoopMode::Tracking : RunLoopMode::Default);
        // The cases share the one main loop, so a case left in Tracking has to return it to
        // Default before the next begins; for the others this checks that cancelling with no touch
        // down changes nothing.
        tracking.cancel();
        EXPECT_EQ(loop.currentMode(), RunLoopMode::Default);
    }
}

TEST(TouchTracking, DefaultModeTimersWaitForTheTouchToEndAndCommonOnesDoNot)
{
    cf::RunLoop& loop = cf::RunLoop::main();
    loop.useVirtualClock(0);
    std::vector<std::string> ran;
    TouchTracking tracking;
    tracking.follow(stages({ "began" }));
    loop.addTimer(
        0.4, [&] { ran.push_back("delayed"); }, RunLoopMode::Default);
    loop.post([&] { ran.push_back("notification"); });
    // Passes the timer's due time of 0.4, yet the loop is in Tracking mode, so only the posted
    // block runs.
    loop.advanceBy(1);
    EXPECT_EQ(ran, std::vector<std::string> { "notification" });
    tracking.follow(stages({ "moved", "ended" }));
    // No time is added here: the timer has been due since 0.4 and needed only the return to
    // Default mode.
    loop.drain();
    EXPECT_EQ(ran, (std::vector<std::string> { "notification", "delayed" }));
}

} // namespace
