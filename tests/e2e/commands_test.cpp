// The command line as a person meets it: commands that wait for what they
// start, refuse folders they did not make, name what is wrong, explain
// themselves and say what they did; the home screen that shows the apps.
#include "DeviceFixture.h"
#include "Succeeded.h"

#include "Files.h"
#include "HomeScreen.h"
#include "Plist.h"

#include <InkwispConstants.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>

namespace e2e {
namespace {

constexpr char App[] = "com.example.e2e.commands";
constexpr char Panel[] = "quennick9.inkwisppanel";
const std::string ExampleStrokes = std::string(INKWISP_EXAMPLES_DIR) + "/strokes.plist";

// Most tests here start from bootWithApp, which leaves one test app in front with nothing pending,
// so a screenshot taken next is a steady baseline.
class Commands : public DeviceFixture {
protected:
    void bootWithApp()
    {
        boot();
        install(TestApp::named(App));
        expectOk({ "launch", App });
        expectOk({ "settle" });
    }

    // The pid `status` gives for a running app; 0 when it lists none.
    int appPid(const std::string& id)
    {
        // Kept in a named string because the match holds iterators into it and is read after the
        // search.
        std::smatch match;
        std::string text = expectOk({ "status" });
        // The identifier's dots are escaped so that they match only dots. A status text holding
        // the identifier followed by " (pid 412)" gives 412.
        std::regex pattern(std::regex_replace(id, std::regex("\\."), "\\.") + " \\(pid ([0-9]+)\\)");
        return std::regex_search(text, match, pattern) ? std::stoi(match[1]) : 0;
    }
};

// Points to pixels at scale 2, which is what boot gives without options; the fraction is dropped,
// so 187.6 becomes 375. Pixel checks on a device booted at another scale cannot use it.
uint32_t px(double points) { return static_cast<uint32_t>(points * 2); }

// The README's own sequence: fire, settle, screenshot shows the drawing,
// and fire --wait returns only once the cycle has ended, saying how.
TEST_F(Commands, SettleAndFireWaitReturnOnlyOnceTheCycleHasEnded)
{
    bootWithApp();
    // The app without any drawing. Both drawings below are compared with this one, not with each
    // other.
    simdev::Bitmap before = screenshot();
    // The stroke and the ink point must be asked for with the same screen size, in points, or the
    // point would not lie under the stroke.
    auto ink = simdev::StrokeSet::sample(375, 667).strokes.front();
    auto at = simdev::StrokeSet::sampleInkPoint(375, 667);

    EXPECT_EQ(expectOk({ "fire" }), "handled: started");
    expectOk({ "settle" });
    EXPECT_EQ(front(), App);
    simdev::Bitmap drawn = screenshot();
    // The drawing is multiplied over the app, so the expected colour depends on the pixel that was
    // there before as well as on the ink.
    EXPECT_TRUE(isMultiplied(before.pixelAt(px(at.x), px(at.y)), drawn.pixelAt(px(at.x), px(at.y)), ink.red, ink.green,
                             ink.blue))
        << "settle returned before the cycle ended: " << rgbAt(drawn, px(at.x), px(at.y));

    // The example strokes file, as documented, drawn through fire --wait.
    expectOk({ "panel", "--strokes", ExampleStrokes });
    EXPECT_EQ(expectOk({ "fire", "--wait", "--timeout", "60" }),
              std::string("handled: started\nended: ") + App + " is back in front");
    CFExpected_np<simdev::StrokeSet> example = simdev::StrokeSet::read(ExampleStrokes);
    ASSERT_TRUE(succeeded(example));
    // The second point of the stroke is one its line passes through, so the pixel there must be
    // inked.
    const simdev::Stroke& tick = example->strokes.front();
    uint32_t tx = px(tick.points[1].x), ty = px(tick.points[1].y);
    simdev::Bitmap ticked = screenshot();
    // Measured from the bare app: the second cycle replaces the first drawing, so the first ink
    // must not show through as well.
    EXPECT_TRUE(isMultiplied(before.pixelAt(tx, ty), ticked.pixelAt(tx, ty), tick.red, tick.green, tick.blue))
        << "under the example's tick: " << rgbAt(before, tx, ty) << " -> " << rgbAt(ticked, tx, ty);

    // With the panel staying, the cycle ends with the panel in front, and
    // the trigger then says why it starts nothing.
    expectOk({ "panel", "--stay" });
    std::string stayed = expectOk({ "fire", "--wait", "--timeout", "60" });
    EXPECT_NE(stayed.find("ended: the panel is in front"), std::string::npos) << stayed;
    EXPECT_EQ(front(), Panel);
    // No cycle starts here, so there is no "ended" line and --wait has nothing to wait for.
    EXPECT_EQ(expectOk({ "fire", "--wait" }), "handled: the panel is in front");
    expectOk({ "terminate", Panel });
    EXPECT_EQ(front(), "com.apple.springboard");
    // Closing the panel left the home screen in front, and that is not an app to draw on.
    EXPECT_EQ(expectOk({ "fire" }), "handled: no app in front: nothing to draw on");
}

// A stopped process still exists and still counts as running, but it cannot answer, which makes
// the device busy for as long as the test likes.
TEST_F(Commands, SettleGivesUpAfterItsTimeoutAndSaysWhatIsBusy)
{
    bootWithApp();
    int pid = appPid(App);
    // Must hold before the signal is sent: kill with pid 0 would stop the test's own process
    // group.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    Result stuck = device({ "settle", "--timeout", "1" });
    // The app is resumed before any check, so a failed check cannot leave it stopped, and the
    // settle below has an app that can answer again.
    kill(pid, SIGCONT);
    EXPECT_EQ(stuck.status, 1);
    EXPECT_NE(stuck.err.find("did not settle within 1 s"), std::string::npos) << stuck.err;
    EXPECT_NE(stuck.err.find(std::string(App) + " does not answer"), std::string::npos) << stuck.err;
    // One newline means the reason and the name of the busy app share a single line.
    EXPECT_EQ(std::count(stuck.err.begin(), stuck.err.end(), '\n'), 1) << stuck.err;
    expectOk({ "settle" });
    // A timeout of zero is refused even on a device that has just settled.
    EXPECT_NE(device({ "settle", "--timeout", "0" }).status, 0);
}

// No command deletes or takes over a folder it did not make.
TEST_F(Commands, BootAndDemoRefuseFoldersTheyDidNotMake)
{
    bootWithApp();
    // Taken before the demo is tried, to show below that the running device's log was neither cut
    // nor started anew.
    std::string logBefore = log();

    Result demo = device({ "demo", "--out", folder_ + "/demo-out" });
    EXPECT_NE(demo.status, 0);
    EXPECT_NE(demo.err.find("holds files"), std::string::npos) << demo.err;
    // It says why it stopped, and no check ran to fail.
    EXPECT_EQ(demo.out.find("a check failed"), std::string::npos) << demo.out;
    EXPECT_EQ(front(), App) << "the demo took over the running device";
    EXPECT_TRUE(simdev::isFile(root_ + "/Applications/" + App + ".app/Info.plist"));
    // Only the beginning is compared: new lines may have been added, but the old text must still
    // stand in front of them.
    EXPECT_EQ(log().substr(0, logBefore.size()), logBefore);

    std::string other = folder_ + "/not-a-device";
    ASSERT_TRUE(succeeded(simdev::makeFolders(other)));
    ASSERT_TRUE(succeeded(simdev::writeFileAtomically(other + "/notes.txt", "mine")));
    struct Case {
        std::string root;
        std::string says;
    };
    for (const Case& c : { Case { other, "holds files and is not a device" },
                           Case { folder_ + "/no/such/parent", "does not exist" } }) {
        // makeRoot takes a name relative to folder_, so the prefix and its slash are cut off: with
        // folder_ /tmp/t, /tmp/t/not-a-device becomes not-a-device.
        makeRoot(c.root.substr(folder_.size() + 1));
        Result r = device({ "boot" }, c.root);
        EXPECT_NE(r.status, 0) << c.root;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(simdev::readFile(other + "/notes.txt"), "mine");
    // The note is still the only entry, so the refused boot left nothing of its own beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other), std::filesystem::directory_iterator()), 1);
    // The topmost missing folder is looked for, which shows that boot made none of the parents on
    // the way.
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/no"));

    // An empty folder becomes a device, and a device boots again as one.
    std::string empty = makeRoot("empty");
    ASSERT_TRUE(succeeded(simdev::makeFolders(empty)));
    EXPECT_EQ(expectOk({ "boot", "--scale", "1" }, empty), "booted " + empty + " (scale 1, 375x667 points)");
    // The second boot names no scale and reports 1, the scale of the device already running, not
    // the default of 2.
    EXPECT_EQ(expectOk({ "boot" }, empty), "already running: " + empty + " (scale 1, 375x667 points)");
}

// Each row is one command line with a piece of the message it must give. The bundles made first
// are each wrong in one way: a plain file, a folder without Info.plist, and an Info.plist that
// does not parse.
TEST_F(Commands, ErrorsNameWhatIsWrong)
{
    boot();
    std::string file = folder_ + "/plain.app";
    std::string bare = folder_ + "/Bare.app";
    std::string broken = folder_ + "/Broken.app";
    ASSERT_TRUE(succeeded(simdev::writeFileAtomically(file, "x")));
    ASSERT_TRUE(succeeded(simdev::makeFolders(bare)));
    ASSERT_TRUE(succeeded(simdev::makeFolders(broken)));
    ASSERT_TRUE(succeeded(simdev::writeFileAtomically(broken + "/Info.plist", "not a plist")));
    // A command line the command does not take exits 2, a failure 1.
    struct Case {
        std::vector<std::string> args;
        std::string says;
        // A row that gives no status expects 1, so only the rows with a wrong command line need to
        // spell out 2.
        int status = 1;
    };
    // Rows run in this order on one running device, and erase is refused because it is running.
    // The last row writes the scheme in mixed case and still gets the message about the app named
    // in the URL, not the one about an unknown scheme.
    const std::vector<Case> cases = {
        { { "install", folder_ + "/Nope.app" }, folder_ + "/Nope.app does not exist" },
        { { "install", file }, "is not a folder" },
        { { "install", bare }, bare + " has no Info.plist" },
        { { "install", broken }, broken + "/Info.plist is not a property list" },
        { { "panel", "--strokes", folder_ + "/missing.plist" }, folder_ + "/missing.plist does not exist" },
        { { "boot", "--scael", "2" }, "unknown option '--scael'", 2 },
        { { "--rot", "R", "boot" }, "unknown option '--rot'", 2 },
        { { "fire", "--wait", "--timeout", "soon" }, "--timeout takes seconds", 2 },
        { { "launch" }, "usage: inkwisp-device launch BUNDLE_ID", 2 },
        { { "frobnicate" }, "unknown command 'frobnicate'", 2 },
        { { "status", "--root" }, "--root takes a folder", 2 },
        { { "status", "--root", folder_ + "/other" }, "--root is given twice", 2 },
        { { "openurl", "nothing-handles-this://x" }, "no installed app handles URLs of the scheme" },
        { { "uninstall", "com.example.nothing" }, "no installed app has the bundle identifier" },
        { { "erase" }, "is running" },
        { { "pbpaste", folder_ + "/p.png" }, "the pasteboard holds no image" },
        { { "screenshot", folder_ + "/shot.jpg" }, "does not end in .png", 2 },
        { { "pbpaste", folder_ + "/p" }, "does not end in .png", 2 },
        { { "openurl", "InkWisp://com.example.nothing/act.html" }, "names no installed app ('com.example.nothing')" },
    };
    for (const Case& c : cases) {
        Result r = device(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args[0] << ": " << r.err;
        // Exactly one line on the error stream and nothing on standard output, so a script that
        // reads the output never takes an error for a result.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // --root after the command names the device as it does before it.
    Result after = runCommand({ "front", "--root", root_ });
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(after.out, "com.apple.springboard\n");

    // A second shutdown does not send the user to boot.
    expectOk({ "shutdown" });
    Result again = device({ "shutdown" });
    // Shutting down twice is not a failure: the second call says so on standard output and exits
    // 0.
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "already shut down: " + root_ + "\n");
    EXPECT_EQ(again.err.find("boot"), std::string::npos) << again.err;
}

// help lists every command; help CMD and CMD --help say the same, exit 0.
TEST_F(Commands, EveryCommandExplainsItself)
{
    Result help = runCommand({ "help" });
    ASSERT_EQ(help.status, 0);
    std::vector<std::string> names;
    // A command's line has exactly two spaces before its name, and lines indented further are
    // skipped. "  boot  text" gives "boot": the next space is at 6, and 6 - 2 = 4 characters are
    // taken from position 2.
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("  ") && line.size() > 2 && line[2] != ' ')
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
    // A minimum, not the full list: names that help adds are allowed here and are still checked by
    // the loop below.
    for (const char* expected : { "boot", "status", "apps", "install", "uninstall", "terminate", "openurl", "pbcopy",
                                  "pbpaste", "log", "erase", "panel", "settle", "fire", "demo" })
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected << " is not in help";
    // Runs over what help printed, so a new command is covered as soon as it is listed there.
    for (const std::string& name : names) {
        Result viaHelp = runCommand({ "help", name });
        Result viaFlag = runCommand({ name, "--help" });
        EXPECT_EQ(viaHelp.status, 0) << name;
        EXPECT_EQ(viaFlag.status, 0) << name;
        EXPECT_EQ(viaHelp.out, viaFlag.out) << name;
        EXPECT_TRUE(viaHelp.out.starts_with("usage: inkwisp-device [--root DIR] " + name)) << viaHelp.out;
    }
    EXPECT_NE(runCommand({ "help", "panel" }).out.find("\"strokes\" array"), std::string::npos);
    // An older name shows the help of the command it stands for, not a text of its own.
    EXPECT_EQ(runCommand({ "help", "kill" }).out, runCommand({ "help", "terminate" }).out);
    EXPECT_TRUE(
        std::regex_match(runCommand({ "--version" }).out, std::regex("inkwisp-device [0-9]+\\.[0-9]+\\.[0-9]+\n")));
}

// One app goes through its whole life here, installed, opened, closed, started again and removed,
// so each step relies on the state the one before it left.
TEST_F(Commands, CommandsSayWhatTheyDidAndTheNewVerbsWork)
{
    boot();
    TestApp linked = TestApp::named(App);
    linked.urlSchemes = { "commandstest" };
    // Runs the command itself, since its exact message is what is checked.
    EXPECT_EQ(expectOk({ "install", writeBundle(linked) }), std::string("installed ") + App);
    // Installing must not start the app.
    EXPECT_EQ(front(), "com.apple.springboard");
    // In the order of their folders' names, as the home screen shows them.
    EXPECT_EQ(expectOk({ "apps" }), std::string(Panel) + "\tinkwisppanel\n" + App + "\tTest App");

    EXPECT_EQ(expectOk({ "openurl", "commandstest://hello" }), std::string("opened commandstest://hello in ") + App);
    expectOk({ "settle" });
    EXPECT_EQ(front(), App);
    // The home screen was in front when the URL was opened, so the log names it as the sender.
    EXPECT_NE(log().find("opened commandstest://hello (from com.apple.springboard)"), std::string::npos);
    std::string status = expectOk({ "status" });
    // Each element is made a std::string because the loop's braced list needs one common type. The
    // pixel size is the point size times the scale: 375 x 2 = 750 and 667 x 2 = 1334.
    for (const std::string& line : { "device: " + root_, std::string("state: running"),
                                     std::string("screen: scale 2, 375x667 points, 750x1334 pixels"),
                                     std::string("front: ") + App, std::string(App) + " \"Test App\"" })
        EXPECT_NE(status.find(line), std::string::npos) << line << " is not in:\n" << status;
    EXPECT_GT(appPid(App), 0);
    // The app goes to the background but keeps running, so terminate below still has a process to
    // end.
    EXPECT_EQ(expectOk({ "home" }), "the home screen is in front");
    EXPECT_EQ(front(), "com.apple.springboard");

    // The pasteboard both ways, under both names.
    simdev::Bitmap picture = simdev::Bitmap::filled(20, 10, 10, 200, 30);
    // One pixel differs from the rest, so a picture that comes back flipped, shifted or with its
    // sides swapped would not compare equal.
    picture.pixelAt(3, 4)[0] = 250;
    ASSERT_TRUE(succeeded(simdev::writePngFile(folder_ + "/in.png", picture)));
    EXPECT_EQ(expectOk({ "pbcopy", folder_ + "/in.png" }),
              "copied " + folder_ + "/in.png to the pasteboard (20x10 pixels)");
    // Reading does not empty the pasteboard: the second name must give the same picture again,
    // over the first one's file.
    for (const char* verb : { "pbpaste", "pasteboard" }) {
        expectOk({ verb, folder_ + "/out.png" });
        auto out = simdev::readPngFile(folder_ + "/out.png");
        ASSERT_TRUE(out) << verb;
        // The decoded pixels are compared, not the files' bytes, as the same picture may be
        // encoded in more than one way.
        EXPECT_EQ(out->rgba, picture.rgba) << verb;
    }

    // terminate, and kill as its older name.
    EXPECT_EQ(expectOk({ "terminate", App }), std::string("terminated ") + App);
    EXPECT_EQ(appPid(App), 0);
    expectOk({ "launch", App });
    EXPECT_EQ(expectOk({ "kill", App }), std::string("terminated ") + App);
    // Started once more so that uninstall meets a running app in front; afterwards it must be gone
    // from the list and the home screen back in front.
    expectOk({ "launch", App });
    EXPECT_EQ(expectOk({ "uninstall", App }), std::string("uninstalled ") + App);
    EXPECT_EQ(expectOk({ "apps" }), std::string(Panel) + "\tinkwisppanel");
    EXPECT_EQ(front(), "com.apple.springboard");
    // The panel is listed by apps like an app but cannot be uninstalled.
    EXPECT_NE(device({ "uninstall", Panel }).status, 0);
}

// The follower runs in a thread of its own, because the command returns only when the device goes
// down and the test has to cause that meanwhile.
TEST_F(Commands, LogFollowsUntilTheDeviceShutsDown)
{
    boot();
    install(TestApp::named(App));
    Result followed;
    std::thread follower([&] { followed = device({ "log", "--follow" }); });
    // Gives the follower time to be running before the launch it has to report.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    expectOk({ "launch", App });
    expectOk({ "shutdown" });
    // Shutdown is what ends the follower. Its result is written by the thread, so it may be read
    // only after this join.
    follower.join();
    EXPECT_EQ(followed.status, 0) << followed.err;
    EXPECT_NE(followed.out.find(std::string("launched ") + App), std::string::npos) << followed.out;
    EXPECT_NE(followed.out.find("shutting down"), std::string::npos) << followed.out;
}

// The test first leaves something of each kind behind, an app, a log and a panel setting, then
// looks for every one of them after the erase.
TEST_F(Commands, EraseTakesAShutDownDeviceBackToItsFirstBoot)
{
    // A scale other than the default, so that the last boot can show that it survives the erase.
    boot({ "--scale", "1" });
    install(TestApp::named(App));
    expectOk({ "launch", App });
    expectOk({ "panel", "--stay" });
    // Erase refuses a running device, so this has to come first.
    expectOk({ "shutdown" });
    EXPECT_EQ(expectOk({ "erase" }), "erased " + root_ + ": apps, drawings, log and packages are as first booted");
    // apps and status also answer for a device that is shut down; only the panel is left in the
    // list.
    EXPECT_EQ(expectOk({ "apps" }), std::string(Panel) + "\tinkwisppanel");
    EXPECT_FALSE(simdev::isFile(root_ + "/var/log/syslog"));
    EXPECT_FALSE(simdev::isFile(root_ + "/run/panel.plist"));
    EXPECT_NE(expectOk({ "status" }).find("state: shut down"), std::string::npos);
    // No scale is given and the device comes up at 1: erase removes the contents but keeps the
    // screen it was set up with.
    EXPECT_EQ(expectOk({ "boot" }), "booted " + root_ + " (scale 1, 375x667 points)");
    EXPECT_EQ(front(), "com.apple.springboard");
}

// panel --off turns the effect off for the app: "enabled" false, the
// drawing file kept, the user back in the app without the drawing.
TEST_F(Commands, PanelOffTurnsTheEffectOffAndKeepsTheDrawingFile)
{
    bootWithApp();
    simdev::Bitmap before = screenshot();
    // A full cycle first, so there is a drawing on screen and a file on disk for panel --off to
    // act on.
    runCycle(App);
    // A path without its ending: the picture and the settings share this name and differ only in
    // the suffix added to it.
    std::string prefs = root_ + "/var/mobile/Library/Preferences/InkWisp/" + App;
    auto drawing = simdev::readFile(prefs + inkwispimgformat);
    ASSERT_TRUE(drawing);
    // This only arranges what the panel does when it next opens; the fire below is what opens it.
    EXPECT_EQ(expectOk({ "panel", "--off" }),
              "the next panel open writes enabled false for its app (the drawing file stays) and goes back to the app");
    EXPECT_EQ(expectOk({ "fire", "--wait", "--timeout", "60" }),
              std::string("handled: started\nended: ") + App + " is back in front");
    simdev::Plist settings = simdev::Plist::readFile(prefs + inkwispplist);
    EXPECT_EQ(simdev::plistBool(simdev::plistItem(settings.get(), inkwispenabled)), false);
    // The same bytes as before, so the file was not rewritten with an empty or new drawing.
    EXPECT_EQ(simdev::readFile(prefs + inkwispimgformat), drawing);
    // Every pixel equals the app before its first drawing, although the file is still there: the
    // setting alone takes the drawing away.
    EXPECT_EQ(screenshot().rgba, before.rgba);
}

// The home screen shows each installed app but the panel as an icon square
// in its own colour with its name under it, on the dark background.
TEST_F(Commands, TheHomeScreenShowsTheInstalledApps)
{
    boot();
    TestApp nameless = TestApp::named("com.example.e2e.nameless");
    // An app without a display name must still get an icon and some label under it.
    nameless.displayName.reset();
    install(TestApp::named(App));
    install(nameless);
    simdev::Bitmap home = screenshot();
    ASSERT_EQ(home.width, 750u);
    // Every installed app but the panel, in the order apps lists them.
    std::vector<std::string> ids;
    std::istringstream lines(expectOk({ "apps" }));
    // The tab belongs to the test, so an app whose identifier merely starts with the panel's is
    // not skipped. What stands before the tab is the identifier.
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with(std::string(inkwisppanelid) + "\t"))
            ids.push_back(line.substr(0, line.find('\t')));
    // Stops the test here if the count is off, as the last check reads both entries by index.
    ASSERT_EQ(ids.size(), 2u);

    // Left at its defaults, which must describe the same screen as a boot without options, or the
    // places computed below would miss the icons.
    simdev::ScreenConfig screen;
    // Allows each channel to be off by one for rounding. The bytes are widened to int before the
    // subtraction, so a negative difference does not wrap.
    auto near = [](const uint8_t* p, std::array<uint8_t, 3> c) {
        return std::abs(p[0] - c[0]) <= 1 && std::abs(p[1] - c[1]) <= 1 && std::abs(p[2] - c[2]) <= 1;
    };
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        // The position in the list is also the place on the screen, so this checks the order of
        // the icons along with their colours.
        simdev::HomeIconPlace place = simdev::homeIconPlace(screen, i);
        uint32_t cx = px(place.x + place.side / 2), cy = px(place.y + place.side / 2);
        EXPECT_TRUE(near(home.pixelAt(cx, cy), simdev::homeIconColour(ids[i]))) << rgbAt(home, cx, cy);
        // The label: some light pixels in the band under the icon.
        bool light = false;
        // The band reaches 8 points past the icon on both sides, as a name may be wider than its
        // icon. A red value above 200 counts as light; the letters themselves are not checked.
        for (uint32_t y = px(place.y + place.side); y < px(place.y + place.side + place.labelHeight); ++y)
            for (uint32_t x = px(place.x - 8); x < px(place.x + place.side + 8); ++x)
                light = light || home.pixelAt(x, y)[0] > 200;
        EXPECT_TRUE(light) << "no label under the icon";
    }
    // Past the last icon, the background.
    simdev::HomeIconPlace next = simdev::homeIconPlace(screen, ids.size());
    EXPECT_TRUE(near(home.pixelAt(px(next.x + next.side / 2), px(next.y + next.side / 2)), simdev::HomeBackground));
    // Given in pixels, near the lower left corner, since the picture is 1334 rows high.
    EXPECT_TRUE(near(home.pixelAt(10, 1300), simdev::HomeBackground));
    // Two equal colours would let swapped icons pass the check in the loop.
    EXPECT_NE(simdev::homeIconColour(ids[0]), simdev::homeIconColour(ids[1]));
}

} // namespace
} // namespace e2e
