// The device itself: booting without the action library, devices side by
// side, crashes and shutdown, and the command's errors.
#include "DeviceFixture.h"
#include "Succeeded.h"

#include "DeviceLayout.h"
#include "Files.h"
#include "FrameBuffer.h"
#include "ScreenConfig.h"

#include <InkwispConstants.h>

#include <csignal>
#include <filesystem>

namespace e2e {
namespace {

constexpr char App[] = "com.example.e2e.app";

// TEST_F takes the suite name from the fixture class, so this empty subclass is what makes the
// tests report as Device. Each test runs on a fresh fixture object.
class Device : public DeviceFixture { };

// Processes whose command line names the folder: every host of a device
// gets its root as an argument.
std::vector<int> processesOf(const std::string& root)
{
    std::vector<int> pids;
    // With an error code, a /proc that cannot be opened yields an empty range, and so an empty
    // list, instead of an exception.
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        // atoi turns names that are not numbers, such as "self", into 0, which the next check
        // drops together with the test's own process.
        int pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0 || pid == getpid())
            continue;
        // A process may end between the listing and these reads, so either result can be empty.
        // Arguments in cmdline are separated by NUL bytes, which std::string::find searches
        // straight across.
        auto cmdline = simdev::readFile(entry.path().string() + "/cmdline", 65536);
        auto stat = simdev::readFile(entry.path().string() + "/stat", 4096);
        // In stat the state letter follows the command name in parentheses. A zombie has already
        // ended and only waits to be reaped, so it does not count as running.
        bool zombie = stat && stat->find(") Z") != std::string::npos;
        if (cmdline && !zombie && cmdline->find(root) != std::string::npos)
            pids.push_back(pid);
    }
    return pids;
}

TEST_F(Device, BootsWithoutTheActionLibrary)
{
    boot({ "--without-activator" });
    EXPECT_FALSE(simdev::isFile(root_ + "/usr/lib/libactivator.so"));
    // Joined into one string, the lines can be searched with a single find and printed whole when
    // a check fails.
    std::string springBoard;
    for (const std::string& line : logLinesOf("SpringBoard"))
        springBoard += line + "\n";
    // The first check proves the log mentions inkwispstepa at all; without it, an empty log would
    // satisfy the check that it was not loaded. The third shows that one library staying out does
    // not stop inkwispstepb.
    EXPECT_NE(springBoard.find("inkwispstepa"), std::string::npos) << springBoard;
    EXPECT_EQ(springBoard.find("loaded inkwispstepa"), std::string::npos) << springBoard;
    EXPECT_NE(springBoard.find("loaded inkwispstepb"), std::string::npos) << springBoard;

    install(TestApp::named(App));
    expectOk({ "launch", App });
    EXPECT_EQ(front(), App);
    // The command still exits with success here; only its output tells that nothing handled the
    // event.
    EXPECT_EQ(expectOk({ "fire" }), "not handled: no action library on this device");
    expectOk({ "settle" });
    EXPECT_EQ(front(), App);
    // The log is read again because the earlier string was taken before the event was fired.
    std::string afterFire;
    for (const std::string& line : logLinesOf("SpringBoard"))
        afterFire += line + "\n";
    EXPECT_NE(afterFire.find("nobody listens for quennick9.inkwispactivator"), std::string::npos) << afterFire;
    Result pasteboard = device({ "pasteboard", folder_ + "/p.png" });
    EXPECT_NE(pasteboard.status, 0) << "a capture ran without the action library";
}

TEST_F(Device, OtherEventKindsReachTheListenerButStartNothing)
{
    boot();
    install(TestApp::named(App));
    expectOk({ "launch", App });
    for (const char* kind : { "--abort", "--deactivate", "--other-handled" })
        EXPECT_EQ(expectOk({ "fire", kind }), "not handled") << kind;
    expectOk({ "settle" });
    EXPECT_EQ(front(), App);
    // Past the hide wait a capture would have run by now.
    EXPECT_FALSE(waitUntil([&] { return simdev::isFile(root_ + "/run/pasteboard.png"); }, 1.0))
        << "an event other than receive captured";
}

// Turns that change nothing commit nothing: the app's frame keeps its
// sequence number however many turns run.
TEST_F(Device, IdleTurnsCommitNoFrame)
{
    boot();
    install(TestApp::named(App));
    expectOk({ "launch", App });
    expectOk({ "settle" });
    // The frame reader needs the pixel size, so it comes from the device's own screen
    // configuration rather than from numbers fixed in the test.
    simdev::DeviceLayout layout { root_ };
    simdev::ScreenConfig screen = simdev::ScreenConfig::read(layout.screenConfig());
    // Reads the file anew on each call. A frame that cannot be read counts as 0, which the
    // assertion below rejects, so two failed reads cannot pass as an unchanged frame.
    auto sequenceNow = [&] {
        auto frame = simdev::readFrameBuffer(layout.screenFile(App), screen.pixelWidth(), screen.pixelHeight());
        return frame ? frame->sequence : 0;
    };
    uint64_t first = sequenceNow();
    ASSERT_GT(first, 0u) << "no frame committed";
    // Each settle runs a turn in the app that ends with a commit.
    for (int i = 0; i < 3; ++i)
        expectOk({ "settle" });
    EXPECT_EQ(sequenceNow(), first);
}

TEST_F(Device, TwoDevicesDoNotSeeEachOther)
{
    // The second root is far longer than a socket address holds.
    std::string deep = folder_ + "/" + std::string(90, 'd') + "/" + std::string(90, 'e');
    // makeRoot gets the path without the folder_ prefix and its slash. The two 90-character names
    // alone exceed the 108 bytes Linux allows in a socket address, yet each stays below the usual
    // 255-byte limit for one name.
    std::string other = makeRoot(deep.substr(folder_.size() + 1) + "/device");
    std::filesystem::create_directories(deep);
    boot();
    boot({}, other);
    install(TestApp::named(App));
    install(TestApp::named(App), other);
    expectOk({ "launch", App });
    expectOk({ "launch", App }, other);
    expectOk({ "settle" }, other);
    // Taken after settling, so the later comparison does not trip over drawing still under way
    // from the launch.
    simdev::Bitmap otherBefore = screenshot(other);

    // The cycle runs on the first device only. The other is then settled, giving anything that
    // leaked across time to show in its front app, pixels, pasteboard or log.
    runCycle(App);
    expectOk({ "settle" }, other);
    EXPECT_EQ(front(other), App);
    EXPECT_EQ(screenshot(other).rgba, otherBefore.rgba);
    EXPECT_NE(device({ "pasteboard", folder_ + "/p.png" }, other).status, 0);
    std::string otherLog = log(other);
    EXPECT_EQ(otherLog.find("inkwisppanel"), std::string::npos) << otherLog;
    EXPECT_EQ(otherLog.find("apply effect"), std::string::npos) << otherLog;
    EXPECT_EQ(otherLog.find("Inkwisp"), std::string::npos) << otherLog;

    // A notification posted on one device reaches only its own apps.
    auto loads = [&](const std::string& root) {
        std::string text = log(root);
        size_t count = 0;
        // Each search resumes one character past the last match, so every occurrence is counted
        // once.
        for (size_t at = text.find("inkwisp loadSettings"); at != std::string::npos;
             at = text.find("inkwisp loadSettings", at + 1))
            ++count;
        return count;
    };
    // Counts are compared with this baseline because launching may already have logged loads: from
    // 1 and 1, the post must lead to 2 on the other device and still 1 here.
    size_t mineLoads = loads(root_), otherLoads = loads(other);
    expectOk({ "post", std::string(App) + "inkwispapply" }, other);
    expectOk({ "settle" }, other);
    // This device is settled too, so that an unchanged count means no load happened, not that one
    // was still pending.
    expectOk({ "settle" });
    EXPECT_EQ(loads(other), otherLoads + 1);
    EXPECT_EQ(loads(root_), mineLoads);

    // A SpringBoard killed outright leaves its pid file; should that pid
    // come to name the other device's SpringBoard, shutting the dead
    // device down leaves the other alone: the dead device is already shut
    // down.
    auto minePid = simdev::readFile(root_ + "/run/springboard.pid");
    auto otherPid = simdev::readFile(other + "/run/springboard.pid");
    ASSERT_TRUE(minePid && otherPid);
    kill(std::atoi(minePid->c_str()), SIGKILL);
    // Everything on the first device must be gone before its pid file is rewritten, otherwise
    // shutdown would meet a device still partly running.
    ASSERT_TRUE(waitUntil([&] { return processesOf(root_).empty(); }, 10));
    ASSERT_TRUE(succeeded(simdev::writeFileAtomically(root_ + "/run/springboard.pid", *otherPid)));
    EXPECT_EQ(expectOk({ "shutdown" }), "already shut down: " + root_);
    EXPECT_EQ(front(other), App);
}

TEST_F(Device, ShutdownLeavesNoProcessAndAStaleSocketIsIgnored)
{
    boot();
    install(TestApp::named(App));
    expectOk({ "launch", App });
    // At least two: SpringBoard and the launched app.
    EXPECT_GE(processesOf(root_).size(), 2u);
    expectOk({ "shutdown" });
    EXPECT_TRUE(waitUntil([&] { return processesOf(root_).empty(); }, 10));

    // SpringBoard killed outright leaves its socket file behind: the
    // command sees nobody is there, and boot starts a new one.
    boot();
    expectOk({ "launch", App });
    // Read after the second boot, since the pid from the first belongs to a process that has
    // ended.
    auto pid = simdev::readFile(root_ + "/run/springboard.pid");
    ASSERT_TRUE(pid);
    // SIGKILL cannot be caught, so SpringBoard gets no chance to clean up after itself.
    kill(std::atoi(pid->c_str()), SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return processesOf(root_).empty(); }, 10)) << "an app outlived SpringBoard";
    EXPECT_TRUE(std::filesystem::exists(root_ + "/run/springboard.sock"));
    Result stale = device({ "front" });
    EXPECT_NE(stale.status, 0);
    EXPECT_NE(stale.err.find("no device is running"), std::string::npos) << stale.err;
    boot();
    expectOk({ "launch", App });
    EXPECT_EQ(front(), App);
}

TEST_F(Device, InstallingTheInstalledBundleAgainKeepsIt)
{
    boot();
    install(TestApp::named(App));
    std::string installed = root_ + "/Applications/" + App + ".app";
    ASSERT_TRUE(simdev::isFile(installed + "/Info.plist"));
    // Source and destination are the same folder here: an install that cleared the destination
    // before copying would delete the very files it was about to copy.
    expectOk({ "install", installed });
    EXPECT_TRUE(simdev::isFile(installed + "/Info.plist"));
    EXPECT_TRUE(simdev::isFile(installed + "/Default.png"));
}

TEST_F(Device, ErrorsAreOneLineAndANonZeroExit)
{
    std::string missing = folder_ + "/never-booted";
    boot();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string root;
    };
    // Some cases rely on the device being freshly booted: no app has been launched and no event
    // fired, so the pasteboard is still empty.
    const std::vector<Case> cases = {
        { "unknown command", { "frobnicate" }, {} },
        { "no device booted", { "front" }, missing },
        { "no device for log", { "log" }, missing },
        { "unknown bundle", { "launch", "com.example.nothing" }, {} },
        { "not a bundle identifier", { "launch", "../etc" }, {} },
        { "kill of an app not running", { "kill", "com.example.nothing" }, {} },
        { "unwritable screenshot", { "screenshot", folder_ + "/no/such/folder/shot.png" }, {} },
        { "empty pasteboard", { "pasteboard", folder_ + "/p.png" }, {} },
        { "missing bundle", { "install", folder_ + "/Nothing.app" }, {} },
        { "bad strokes file", { "panel", "--strokes", folder_ + "/none.plist" }, {} },
        { "bad scale", { "boot", "--scale", "4" }, {} },
        { "bad fire option", { "fire", "--sideways" }, {} },
    };
    for (const Case& c : cases) {
        Result r = device(c.args, c.root);
        EXPECT_NE(r.status, 0) << c.what;
        EXPECT_TRUE(r.out.empty()) << c.what << ": " << r.out;
        EXPECT_FALSE(r.err.empty()) << c.what;
        // Exactly one newline means one terminated line: "x\n" counts 1 and passes, while "x"
        // counts 0 and a two-line message counts 2, and both fail.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    }
}

} // namespace
} // namespace e2e
