// The device against careless and hostile use: stray descriptors, planted
// files, long identifiers, failing writes, forged URLs and idle clients.
// Each case builds its own small fixture on a fresh device.
#include "DeviceFixture.h"
#include "Succeeded.h"

#include "DeviceLayout.h"
#include "Files.h"
#include "UnixSocket.h"

#include <InkwispConstants.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace e2e {
namespace {

constexpr char App[] = "com.example.e2e.app";
// The panel's band that says the drawing was not saved (DrawingPanel.h).
constexpr uint8_t NoticeRedForTest = 160;

class DeviceFaults : public DeviceFixture { };

// Whether the pipe's read end sees its end (no writer left) within the
// bound.
bool pipeEnds(int readEnd, double seconds)
{
    pollfd p { readEnd, POLLIN, 0 };
    if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0)
        return false;
    char byte;
    return read(readEnd, &byte, 1) == 0;
}

TEST_F(DeviceFaults, NoDeviceProcessKeepsADescriptorOfWhoeverBootedIt)
{
    // A pipe whose write end the booting command inherits, as with
    // `(inkwisp-device boot 9>&1) | cat`.
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    fcntl(ends[1], F_SETFD, 0);
    boot();
    close(ends[1]);
    install(TestApp::named(App));
    expectOk({ "launch", App });
    EXPECT_TRUE(pipeEnds(ends[0], 30)) << "a process of the device still holds the booting command's pipe";
    close(ends[0]);
}

// A file of `size` bytes that takes no room on the disk.
bool makeSparseFile(const std::string& path, off_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    bool made = fd >= 0 && ftruncate(fd, size) == 0;
    if (fd >= 0)
        close(fd);
    return made;
}

// A client of the control socket that never sends: connected without
// blocking, so a full backlog does not hold the test. -1 when refused.
int connectIdle(const std::string& socketPath)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// Whether SpringBoard closed the connection within the bound.
bool closedByPeer(int fd, double seconds)
{
    pollfd p { fd, POLLIN, 0 };
    if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0)
        return false;
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// User and system time the process has used, in clock ticks.
long cpuTicksOf(int pid)
{
    std::string stat = simdev::readFile("/proc/" + std::to_string(pid) + "/stat", 4096).value_or("");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::atol(field.c_str());
        if (i == 15) {
            stime = std::atol(field.c_str());
            break;
        }
    }
    return utime + stime;
}

// The largest amount of memory the process has held, in bytes.
size_t peakMemoryOf(int pid)
{
    std::string status = simdev::readFile("/proc/" + std::to_string(pid) + "/status", 65536).value_or("");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 6, nullptr, 10) * 1024;
}

int springBoardPid(const std::string& root)
{
    return std::atoi(simdev::readFile(root + "/run/springboard.pid", 64).value_or("0").c_str());
}

TEST_F(DeviceFaults, AHugeFilePlantedAsTheFrontAppsFrameCostsSpringBoardNothing)
{
    boot();
    install(TestApp::named(App));
    expectOk({ "launch", App });
    expectOk({ "settle" });
    // 1 GiB, sparse, so the fixture itself costs no disk.
    std::string frame = simdev::DeviceLayout { root_ }.screenFile(App);
    ASSERT_TRUE(makeSparseFile(frame, off_t(1) << 30)) << frame;

    ASSERT_EQ(expectOk({ "fire" }), "handled: started");
    EXPECT_TRUE(waitUntil([&] {
        return log().find(std::string("inkwisppanel: drawing for ") + App) != std::string::npos;
    })) << log();
    int pid = springBoardPid(root_);
    ASSERT_GT(pid, 0);
    EXPECT_LT(peakMemoryOf(pid), size_t(400) << 20) << "SpringBoard read the planted file";
}

// Every name a bundle identifier makes fits: the longest identifier whose
// settings files can exist runs the whole cycle, and a longer one is not
// installed.
TEST_F(DeviceFaults, TheLongestIdentifierRunsTheCycleAndALongerOneIsRefused)
{
    boot();
    std::string prefs = simdev::DeviceLayout { root_ }.preferencesDir();
    long nameMax = pathconf(prefs.c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 64);
    std::string longest = "com.example." + std::string(size_t(nameMax) - std::strlen(inkwispplist) - 12, 'x');

    Result refused = device({ "install", writeBundle(TestApp::named(longest + "y")) });
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("settings file names"), std::string::npos) << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;

    install(TestApp::named(longest));
    expectOk({ "launch", longest });
    expectOk({ "settle" });
    runCycle(longest);
    EXPECT_TRUE(simdev::isFile(prefs + "/" + longest + inkwispimgformat));
    EXPECT_TRUE(simdev::isFile(prefs + "/" + longest + inkwispplist));
}

// However the panel's write fails, the user goes back to the app, the
// panel says the drawing was not saved, what was there before stays, and
// nothing is written outside the device.
TEST_F(DeviceFaults, AFailedPublishSendsTheUserBackAndLeavesTheEarlierFiles)
{
    struct Case {
        const char* what;
        bool earlierDrawing;
        bool settingsFolderIsALink;
    };
    const Case cases[] = {
        { "settings file name taken, no earlier drawing", false, false },
        { "settings file name taken, an earlier drawing", true, false },
        { "settings folder is a link out of the device", false, true },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string root = makeRoot("publish" + std::to_string(n++));
        boot({}, root);
        install(TestApp::named(App), root);
        std::string prefs = simdev::DeviceLayout { root }.preferencesDir();
        std::string outside = root + "-outside";
        ASSERT_TRUE(succeeded(simdev::makeFolders(outside)));
        if (c.earlierDrawing) {
            ASSERT_TRUE(succeeded(simdev::writeFileAtomically(prefs + "/" + App + inkwispimgformat, "earlier")));
        }
        if (c.settingsFolderIsALink) {
            std::filesystem::remove_all(prefs);
            ASSERT_EQ(symlink(outside.c_str(), prefs.c_str()), 0);
        } else {
            // A folder with something in it cannot be renamed over.
            ASSERT_TRUE(succeeded(simdev::makeFolders(prefs + "/" + App + inkwispplist + "/taken")));
        }
        expectOk({ "launch", App }, root);
        expectOk({ "settle" }, root);

        runCycle(App, root);
        EXPECT_NE(log(root).find("the drawing was not saved"), std::string::npos) << log(root);
        EXPECT_TRUE(std::filesystem::is_empty(outside)) << "the panel wrote outside the device";
        if (!c.settingsFolderIsALink) {
            std::string drawing = prefs + "/" + App + inkwispimgformat;
            if (c.earlierDrawing)
                EXPECT_EQ(simdev::readFile(drawing), "earlier");
            else
                EXPECT_FALSE(std::filesystem::exists(drawing)) << "half a publish was left";
            for (auto& entry : std::filesystem::directory_iterator(prefs))
                EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
        }

        // The panel's own screen says so too.
        expectOk({ "launch", inkwisppanelid }, root);
        expectOk({ "settle" }, root);
        simdev::Bitmap panel = screenshot(root);
        ASSERT_FALSE(panel.empty());
        const uint8_t* band = panel.pixelAt(4, 4);
        EXPECT_TRUE(band[0] == NoticeRedForTest && band[1] == 0 && band[2] == 0) << rgbAt(panel, 4, 4);
        expectOk({ "shutdown" }, root);
    }
}

TEST_F(DeviceFaults, AReinstallThatFailsKeepsTheInstalledApp)
{
    boot();
    TestApp first = TestApp::named(App);
    first.displayName = "First";
    install(first);
    std::string installed = root_ + "/Applications/" + App + ".app";
    auto before = simdev::readFile(installed + "/Info.plist");
    ASSERT_TRUE(before);

    // The new copy cannot be completed: one of its files is over what a
    // copy takes (sparse, so it costs no disk).
    TestApp second = TestApp::named(App);
    second.displayName = "Second";
    std::string bundle = writeBundle(second);
    ASSERT_TRUE(makeSparseFile(bundle + "/Huge.bin", off_t(300) << 20));
    Result failed = device({ "install", bundle });
    EXPECT_NE(failed.status, 0);
    EXPECT_FALSE(failed.err.empty());

    EXPECT_EQ(simdev::readFile(installed + "/Info.plist"), before) << "the installed app was not kept";
    EXPECT_TRUE(simdev::isFile(installed + "/Default.png"));
    EXPECT_FALSE(std::filesystem::exists(installed + "/Huge.bin"));
    for (auto& entry : std::filesystem::directory_iterator(root_ + "/Applications"))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
    expectOk({ "launch", App });
    EXPECT_EQ(front(), App);
}

// SpringBoard reads a description once, not on every launch: a bundle
// whose Info.plist does not parse is named in the log once, however often
// the other apps are started.
TEST_F(DeviceFaults, SpringBoardReadsABrokenDescriptionOnce)
{
    constexpr char Other[] = "com.example.e2e.other";
    boot();
    install(TestApp::named(App));
    install(TestApp::named(Other));
    std::string broken = root_ + "/Applications/Broken.app";
    ASSERT_TRUE(succeeded(simdev::makeFolders(broken)));
    ASSERT_TRUE(succeeded(simdev::writeFileAtomically(broken + "/Info.plist", "<plist><dict><key>")));
    for (int i = 0; i < 3; ++i) {
        expectOk({ "launch", App });
        expectOk({ "launch", Other });
    }
    size_t mentions = 0;
    for (const std::string& line : logLinesOf("SpringBoard"))
        mentions += line.find("Broken.app") != std::string::npos ? 1 : 0;
    EXPECT_EQ(mentions, 1u) << log();
}

// The panel's scheme is the panel's: install refuses an app that declares
// it, one planted past install (its folder sorting first) never gets the
// URL, and a URL that an app opens itself makes the panel do nothing.
TEST_F(DeviceFaults, OnlySpringBoardReachesThePanelThroughItsScheme)
{
    constexpr char Claimer[] = "com.example.e2e.claimer";
    boot();
    install(TestApp::named(App));
    for (const char* scheme : { "InkWisp", "inkwisp" }) {
        TestApp claimer = TestApp::named(Claimer);
        claimer.urlSchemes = { "other", scheme };
        Result r = device({ "install", writeBundle(claimer) });
        EXPECT_NE(r.status, 0) << scheme;
        EXPECT_NE(r.err.find("belongs to the drawing panel"), std::string::npos) << r.err;
    }

    std::string planted = root_ + "/Applications/AAA.app";
    ASSERT_TRUE(succeeded(simdev::makeFolders(planted)));
    ASSERT_TRUE(
        succeeded(simdev::writeFileAtomically(planted + "/Info.plist",
                                              std::string("<plist><dict><key>CFBundleIdentifier</key><string>")
                                                  + Claimer + "</string><key>CFBundleURLTypes</key><array><dict>"
                                                  + "<key>CFBundleURLSchemes</key><array><string>InkWisp</string>"
                                                  + "</array></dict></array></dict></plist>")));
    expectOk({ "launch", App });
    expectOk({ "settle" });
    runCycle(App);
    std::string settings = simdev::DeviceLayout { root_ }.preferencesDir() + "/" + App + inkwispplist;
    ASSERT_TRUE(simdev::isFile(settings));
    auto published = simdev::readFile(settings);

    // A forged open, with the panel set to clear: X's settings must not
    // change.
    constexpr char Forger[] = "com.example.e2e.forger";
    TestApp forger = TestApp::named(Forger);
    forger.opensURLs = { std::string(inkwisppanelscheme) + "://" + App + "/act.html" };
    install(forger);
    expectOk({ "panel", "--clear" });
    expectOk({ "launch", Forger });
    EXPECT_TRUE(waitUntil([&] {
        std::string all = log();
        return all.find(std::string("not by SpringBoard")) != std::string::npos
            || all.find("published no drawing") != std::string::npos;
    })) << log();
    expectOk({ "settle" });
    EXPECT_NE(log().find(std::string("opened by ") + Forger + " and not by SpringBoard"), std::string::npos) << log();
    EXPECT_EQ(simdev::readFile(settings), published) << "a forged URL made the panel publish";
}

// Clients that connect and never send: they are dropped after a short
// while, and meanwhile SpringBoard refuses the newest rather than spinning,
// whether it runs out of room for clients or out of descriptors.
TEST_F(DeviceFaults, IdleControlClientsAreDroppedAndNeverStopSpringBoard)
{
    struct Case {
        const char* what;
        int descriptorLimit;
    };
    const Case cases[] = { { "many idle clients", 0 }, { "at the descriptor limit", 40 } };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string root = makeRoot("idle" + std::to_string(n++));
        if (c.descriptorLimit) {
            Result booted
                = runProgram({ "sh", "-c", "ulimit -n " + std::to_string(c.descriptorLimit) + R"( && exec "$0" "$@")",
                               INKWISP_DEVICE_COMMAND, "--root", root, "boot" });
            ASSERT_EQ(booted.status, 0) << booted.err;
        } else {
            boot({}, root);
        }
        std::string socketPath = simdev::DeviceLayout { root }.controlSocket();
        int pid = springBoardPid(root);
        ASSERT_GT(pid, 0);

        std::vector<int> idle;
        for (int i = 0; i < 100; ++i)
            if (int fd = connectIdle(socketPath); fd >= 0)
                idle.push_back(fd);
        ASSERT_FALSE(idle.empty());

        // A newcomer meanwhile is answered or turned away, never left
        // waiting, and SpringBoard is not busy while nothing happens.
        int newcomer = connectIdle(socketPath);
        if (newcomer >= 0) {
            simdev::sendAll(newcomer, "ping\n");
            pollfd p { newcomer, POLLIN, 0 };
            EXPECT_EQ(poll(&p, 1, 20000), 1) << "a newcomer was left waiting";
            close(newcomer);
        }
        long ticksBefore = cpuTicksOf(pid);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        long busy = cpuTicksOf(pid) - ticksBefore;
        EXPECT_LT(busy, sysconf(_SC_CLK_TCK) / 2) << "SpringBoard spins with idle clients";

        size_t dropped = 0;
        for (int fd : idle) {
            dropped += closedByPeer(fd, 30) ? 1 : 0;
            close(fd);
        }
        EXPECT_EQ(dropped, idle.size()) << "idle clients were kept";
        EXPECT_EQ(expectOk({ "front" }, root), "com.apple.springboard");
        expectOk({ "shutdown" }, root);
    }
}

} // namespace
} // namespace e2e
