// The cycle across real processes: the action hides the drawing, captures
// the app, the panel publishes a drawing and sends the user back, and the
// app multiplies the drawing over itself.
#include "DeviceFixture.h"
#include "Succeeded.h"

#include "ControlClient.h"
#include "Files.h"
#include "Plist.h"

#include <InkwispConstants.h>

#include <chrono>
#include <thread>

namespace e2e {
namespace {

constexpr char App[] = "com.example.e2e.app";
constexpr double Scale = 2;

class Cycle : public DeviceFixture { };

simdev::StrokePoint inkPoint() { return simdev::StrokeSet::sampleInkPoint(375, 667); }
simdev::StrokePoint blankPoint() { return simdev::StrokeSet::sampleBlankPoint(375, 667); }
const simdev::Stroke& ink()
{
    static simdev::StrokeSet sample = simdev::StrokeSet::sample(375, 667);
    return sample.strokes.front();
}
uint32_t px(double points) { return static_cast<uint32_t>(points * Scale); }

TEST_F(Cycle, DrawsOverTheAppAndHidesTheDrawingForTheNextCapture)
{
    boot();
    install(TestApp::named(App));
    expectOk({ "launch", App });
    expectOk({ "settle" });
    EXPECT_EQ(front(), App);
    simdev::Bitmap before = screenshot();
    ASSERT_EQ(before.width, 750u);
    ASSERT_EQ(before.height, 1334u);

    runCycle(App);
    simdev::Bitmap after = screenshot();
    std::string captured = folder_ + "/captured.png";
    expectOk({ "pasteboard", captured });
    auto firstCapture = simdev::readPngFile(captured);
    ASSERT_TRUE(firstCapture);
    EXPECT_EQ(firstCapture->rgba, before.rgba) << "the first capture is not the app as it was";

    uint32_t ix = px(inkPoint().x), iy = px(inkPoint().y), bx = px(blankPoint().x), by = px(blankPoint().y);
    EXPECT_TRUE(isMultiplied(before.pixelAt(ix, iy), after.pixelAt(ix, iy), ink().red, ink().green, ink().blue))
        << "under the stroke: " << rgbAt(before, ix, iy) << " -> " << rgbAt(after, ix, iy);
    EXPECT_TRUE(isSame(before.pixelAt(bx, by), after.pixelAt(bx, by)))
        << "under white: " << rgbAt(before, bx, by) << " -> " << rgbAt(after, bx, by);

    // The panel's files, whole and in place.
    std::string prefs = root_ + "/var/mobile/Library/Preferences/InkWisp/" + App;
    auto drawing = simdev::readPngFile(prefs + ".png");
    ASSERT_TRUE(drawing);
    EXPECT_EQ(drawing->width, 750u);
    EXPECT_EQ(drawing->height, 1334u);
    simdev::Plist settings = simdev::Plist::readFile(prefs + ".plist");
    EXPECT_EQ(simdev::plistBool(simdev::plistItem(settings.get(), "enabled")), true);

    // The panel's own process and SpringBoard, which has no display name,
    // load the in-app module, and it stays out of both.
    for (const char* process : { "InkWispPanel", "SpringBoard" }) {
        auto lines = logLinesOf(process);
        EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                               [](auto& l) { return l.find("substrate: loaded inkwispstepb") != std::string::npos; }),
                  lines.end())
            << process;
        for (const std::string& line : lines)
            EXPECT_EQ(line.find("inkwisp loadSettings"), std::string::npos) << process << ": " << line;
    }

    // The second capture runs while the drawing is shown: the hide must win
    // the race, so the capture is the bare app again. The cleared publish
    // then takes the drawing off.
    expectOk({ "panel", "--clear" });
    runCycle(App);
    expectOk({ "pasteboard", captured });
    auto secondCapture = simdev::readPngFile(captured);
    ASSERT_TRUE(secondCapture);
    EXPECT_TRUE(isSame(secondCapture->pixelAt(ix, iy), before.pixelAt(ix, iy)))
        << "the capture shows the drawing: " << rgbAt(*secondCapture, ix, iy);
    EXPECT_EQ(secondCapture->rgba, before.rgba);
    EXPECT_EQ(screenshot().rgba, before.rgba) << "the cleared drawing is still shown";
}

// The panel draws at twice the points on a scale-2 screen and at once the
// points on any other, as the in-app module decodes it: either way the
// drawing lies exactly over the screen.
TEST_F(Cycle, DrawingLinesUpWithTheScreenAtOtherScales)
{
    for (const char* scale : { "1", "3" }) {
        SCOPED_TRACE(std::string("scale ") + scale);
        std::string root = makeRoot(std::string("scale") + scale);
        boot({ "--scale", scale, "--points", "320x480" }, root);
        install(TestApp::named(App), root);
        expectOk({ "launch", App }, root);
        expectOk({ "settle" }, root);
        simdev::Bitmap before = screenshot(root);
        double factor = std::stod(scale);
        ASSERT_EQ(before.width, static_cast<uint32_t>(320 * factor));

        runCycle(App, root);
        simdev::Bitmap after = screenshot(root);
        auto inkAt = simdev::StrokeSet::sampleInkPoint(320, 480);
        auto blankAt = simdev::StrokeSet::sampleBlankPoint(320, 480);
        uint32_t ix = static_cast<uint32_t>(inkAt.x * factor), iy = static_cast<uint32_t>(inkAt.y * factor);
        uint32_t bx = static_cast<uint32_t>(blankAt.x * factor), by = static_cast<uint32_t>(blankAt.y * factor);
        EXPECT_TRUE(isMultiplied(before.pixelAt(ix, iy), after.pixelAt(ix, iy), ink().red, ink().green, ink().blue))
            << rgbAt(before, ix, iy) << " -> " << rgbAt(after, ix, iy);
        EXPECT_TRUE(isSame(before.pixelAt(bx, by), after.pixelAt(bx, by)))
            << rgbAt(before, bx, by) << " -> " << rgbAt(after, bx, by);
        expectOk({ "shutdown" }, root);
    }
}

TEST_F(Cycle, AppWithoutDisplayNameStaysUntouched)
{
    boot();
    TestApp nameless = TestApp::named(App);
    nameless.displayName = std::nullopt;
    install(nameless);
    expectOk({ "launch", App });
    expectOk({ "settle" });
    simdev::Bitmap before = screenshot();

    runCycle(App);
    EXPECT_EQ(screenshot().rgba, before.rgba);
    auto lines = logLinesOf("TestApp");
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("inkwisp loadSettings"), std::string::npos) << line;
        EXPECT_EQ(line.find("inkwisp on apply effect"), std::string::npos) << line;
    }
}

TEST_F(Cycle, WindowOfAnExcludedClassShowsNoDrawing)
{
    boot();
    // The second window covers the lower half; "alert" in its class name
    // keeps the filter out of it.
    TestApp twoWindows = TestApp::named(App);
    twoWindows.windows = { "UIWindow", "InkTestAlertWindow" };
    install(twoWindows);
    std::string strokes = folder_ + "/strokes.plist";
    {
        simdev::Plist file
            = simdev::Plist::parse("<plist><dict><key>strokes</key><array><dict>"
                                   "<key>points</key><array><array><real>187.5</real><real>60</real></array>"
                                   "<array><real>187.5</real><real>620</real></array></array>"
                                   "<key>width</key><real>24</real><key>color</key><string>#203080</string>"
                                   "</dict></array></dict></plist>");
        ASSERT_TRUE(succeeded(file.writeFile(strokes)));
    }
    expectOk({ "panel", "--strokes", strokes });
    expectOk({ "launch", App });
    expectOk({ "settle" });
    simdev::Bitmap before = screenshot();

    runCycle(App);
    simdev::Bitmap after = screenshot();
    uint32_t x = px(187.5), upper = px(150), lower = px(500);
    EXPECT_TRUE(isMultiplied(before.pixelAt(x, upper), after.pixelAt(x, upper), 0x20, 0x30, 0x80))
        << "main window: " << rgbAt(before, x, upper) << " -> " << rgbAt(after, x, upper);
    EXPECT_TRUE(isSame(before.pixelAt(x, lower), after.pixelAt(x, lower)))
        << "excluded window: " << rgbAt(before, x, lower) << " -> " << rgbAt(after, x, lower);
}

TEST_F(Cycle, OpenOriginalReturnsToTheRecordedApp)
{
    constexpr char Other[] = "com.example.e2e.other";
    boot();
    install(TestApp::named(App));
    install(TestApp::named(Other));
    expectOk({ "panel", "--stay" });
    expectOk({ "launch", App });
    expectOk({ "settle" });
    simdev::Bitmap before = screenshot();
    ASSERT_EQ(expectOk({ "fire" }), "handled: started");
    ASSERT_TRUE(waitUntil([&] {
        return log().find("inkwisppanel: published") != std::string::npos && front() == inkwisppanelid;
    })) << log();
    expectOk({ "settle" });
    EXPECT_EQ(front(), inkwisppanelid) << "the panel did not stay";

    // The panel shows the screenshot it took from the pasteboard, with its
    // strokes over it.
    simdev::Bitmap panel = screenshot();
    uint32_t ix = px(inkPoint().x), iy = px(inkPoint().y), bx = px(blankPoint().x), by = px(blankPoint().y);
    EXPECT_TRUE(isSame(before.pixelAt(bx, by), panel.pixelAt(bx, by)))
        << rgbAt(before, bx, by) << " -> " << rgbAt(panel, bx, by);
    EXPECT_TRUE(isMultiplied(before.pixelAt(ix, iy), panel.pixelAt(ix, iy), ink().red, ink().green, ink().blue))
        << rgbAt(before, ix, iy) << " -> " << rgbAt(panel, ix, iy);

    // Another app in front meanwhile: the return still goes to the app
    // that was captured.
    expectOk({ "launch", Other });
    expectOk({ "post", inkwispopenoriginal });
    EXPECT_TRUE(waitUntil([&] { return front() == App; })) << front();

    // The target is forgotten after the return.
    expectOk({ "launch", Other });
    expectOk({ "post", inkwispopenoriginal });
    expectOk({ "settle" });
    EXPECT_EQ(front(), Other);
}

// A finger down on the screen keeps SpringBoard's loop tracking: the
// action's delayed capture waits for the touch to end, as on the phone.
TEST_F(Cycle, AFireWhileATouchIsDownCapturesOnceTheTouchEnds)
{
    boot();
    install(TestApp::named(App));
    expectOk({ "launch", App });
    expectOk({ "settle" });
    auto touch = [&](const char* phase) {
        ASSERT_TRUE(
            succeeded(simdev::controlRequest(simdev::DeviceLayout { root_ }, { "touch", phase, "10", "10" }, 30)));
    };
    touch("began");
    ASSERT_EQ(expectOk({ "fire" }), "handled: started");
    std::string captured = folder_ + "/captured.png";
    // Well past the 0.4 s wait: nothing is captured while the touch is down.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_NE(device({ "pasteboard", captured }).status, 0) << "captured while the touch was down";
    EXPECT_EQ(front(), App);

    touch("ended");
    EXPECT_TRUE(waitUntil([&] { return device({ "pasteboard", captured }).status == 0; }));
    EXPECT_TRUE(waitUntil([&] {
        return log().find(std::string("inkwisppanel: drawing for ") + App) != std::string::npos;
    })) << log();
}

TEST_F(Cycle, AppKilledDuringTheHideWaitLeavesSpringBoardWorking)
{
    constexpr char Other[] = "com.example.e2e.other";
    boot();
    install(TestApp::named(App));
    install(TestApp::named(Other));
    expectOk({ "launch", App });
    expectOk({ "settle" });
    ASSERT_EQ(expectOk({ "fire" }), "handled: started");
    expectOk({ "kill", App });

    // The capture still runs (of the home screen now) and the panel opens
    // for the app; the return then starts the app again.
    std::string captured = folder_ + "/captured.png";
    EXPECT_TRUE(waitUntil([&] { return device({ "pasteboard", captured }).status == 0; }));
    EXPECT_TRUE(waitUntil([&] {
        return log().find(std::string("inkwisppanel: drawing for ") + App) != std::string::npos;
    })) << log();
    EXPECT_TRUE(waitUntil([&] { return front() == App; })) << front();
    expectOk({ "launch", Other });
    EXPECT_EQ(front(), Other);
    EXPECT_NE(log().find(std::string("app ") + App + " exited"), std::string::npos);
}

} // namespace
} // namespace e2e
