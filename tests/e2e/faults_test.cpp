// Faults and load across real processes: a device whose app, panel or
// SpringBoard is killed at a bad moment, one with fifty apps running, two
// devices side by side, and shared files (the notify registry, an app's
// frame buffer) spoiled under a running device. Each case ends by checking that the device
// recovers (it answers, and a whole cycle on an app comes back) or that
// what it refused it refused with a clear error, never a hang.
#include "DeviceFixture.h"
#include "DeviceProcesses.h"

#include "Bitmap.h"
#include "ControlClient.h"
#include "DeviceLayout.h"
#include "Files.h"

#include <InkwispConstants.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <sys/shm.h>
#include <unistd.h>

namespace e2e {
namespace {

constexpr char App[] = "com.example.faults.app";
constexpr char Panel[] = "quennick9.inkwisppanel";

class Faults : public DeviceFixture {
protected:
    void bootWithApp(const std::string& root = {})
    {
        boot({}, root);
        install(TestApp::named(App), root);
        expectOk({ "launch", App }, root);
        expectOk({ "settle" }, root);
    }

    // The device serves again and a whole cycle on the app comes back.
    void expectRecovered(const std::string& root = {})
    {
        Result front = device({ "front" }, root);
        ASSERT_EQ(front.status, 0) << "SpringBoard does not answer: " << front.err;
        expectOk({ "launch", App }, root);
        expectOk({ "settle" }, root);
        runCycle(App, root);
        EXPECT_EQ(this->front(root), App);
    }

    size_t count(const std::string& text, const std::string& root = {})
    {
        std::string all = log(root);
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }

    std::string settingsFile(const std::string& root) const
    {
        return (root.empty() ? root_ : root) + "/var/mobile/Library/Preferences/InkWisp/" + App + inkwispplist;
    }
};

struct FaultCase {
    const char* title;
    std::function<void(Faults&)> run;
};
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.title; }

class FaultTable : public Faults, public ::testing::WithParamInterface<FaultCase> {
public:
    // Gives the cases the fixture's protected helpers.
    static void appKilledMidCapture(Faults& f);
    static void panelKilled(Faults& f);
    static void springBoardKilledAndBootedAgain(Faults& f);
    static void fiftyApps(Faults& f);
    static void twoDevices(Faults& f);

    // Shared files spoiled under a running device.
    static void registryTruncated(Faults& f);
    static void registryReplaced(Faults& f);
    static void registryZeroed(Faults& f);
    static void registryFull(Faults& f);
    static void frameTruncated(Faults& f);
    static void frameBadHeader(Faults& f);
    // Two cycles on `app`, whose screen without a drawing is `bare`: the
    // first shows a drawing over it, which the second's capture must not
    // show. So the hide and the show both reach the app, and the capture
    // is the app's own picture.
    static void expectDrawingHiddenAndShown(Faults& f, const std::string& app, const simdev::Bitmap& bare);
    // The notify registry's table, through the file that names it (the
    // table's segment id at byte 8), handed to `change`: a 64-byte header
    // (the high-water mark at byte 24, the count at byte 32), then the
    // slots.
    static void changeRegistryTable(Faults& f, const std::function<void(uint8_t* table)>& change);
};

// Inside the hide wait: the app goes before the capture, the panel opens
// for an app that is no longer there and sends the user back to it.
void FaultTable::appKilledMidCapture(Faults& base)
{
    auto& f = static_cast<FaultTable&>(base);
    f.bootWithApp();
    size_t returns = f.count("Inkwisp: open original app");
    ASSERT_EQ(f.expectOk({ "fire" }), "handled: started");
    f.expectOk({ "kill", App });
    ASSERT_TRUE(waitUntil([&] { return f.count("Inkwisp: open original app") > returns; }, 60))
        << "the cycle never reached its return; log:\n" << f.log();
    f.expectRecovered();
}

// The panel stays in front, then dies there: SpringBoard shows something
// else, and the next cycle starts the panel afresh.
void FaultTable::panelKilled(Faults& base)
{
    auto& f = static_cast<FaultTable&>(base);
    f.bootWithApp();
    f.expectOk({ "panel", "--stay" });
    ASSERT_EQ(f.expectOk({ "fire" }), "handled: started");
    ASSERT_TRUE(waitUntil([&] { return f.front() == Panel && f.count("inkwisppanel: published") > 0; }, 60))
        << "the panel did not come up; log:\n" << f.log();
    f.expectOk({ "kill", Panel });
    EXPECT_NE(f.front(), Panel);
    f.expectOk({ "panel", "--default" });
    f.expectRecovered();
}

// SpringBoard dies without a word: the command says so at once, its apps
// go with it, and the next boot starts a working device on the same root.
void FaultTable::springBoardKilledAndBootedAgain(Faults& base)
{
    auto& f = static_cast<FaultTable&>(base);
    f.bootWithApp();
    auto processes = deviceProcesses(f.root_);
    ASSERT_TRUE(processes.count("SpringBoard") && processes.count(App));
    ASSERT_EQ(::kill(processes["SpringBoard"], SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return !simdev::processAlive(processes["SpringBoard"]); }, 30));

    Result front = f.device({ "front" });
    EXPECT_NE(front.status, 0) << "a command to a dead SpringBoard succeeded";
    EXPECT_FALSE(front.err.empty());
    EXPECT_EQ(front.err.find('\n'), front.err.size() - 1) << "not one line: " << front.err;
    EXPECT_TRUE(waitUntil([&] { return !simdev::processAlive(processes[App]); }, 30)) << "the app outlived its SpringBoard";

    f.boot();
    f.expectRecovered();
}

// Fifty apps at once: each launches and stays up, a settle reaches them
// all, and a cycle on one of them works as on a device with one app.
void FaultTable::fiftyApps(Faults& base)
{
    auto& f = static_cast<FaultTable&>(base);
    f.boot();
    std::vector<std::string> apps;
    for (int i = 0; i < 50; ++i) {
        apps.push_back("com.example.load.app" + std::to_string(i));
        f.install(TestApp::named(apps.back()));
    }
    for (const std::string& app : apps)
        f.expectOk({ "launch", app });
    f.expectOk({ "settle" });
    auto processes = deviceProcesses(f.root_);
    for (const std::string& app : apps)
        EXPECT_TRUE(processes.count(app) && simdev::processAlive(processes[app])) << app << " is not running";
    f.expectOk({ "launch", apps[25] });
    f.runCycle(apps[25]);
    EXPECT_EQ(f.front(), apps[25]);
    auto after = deviceProcesses(f.root_);
    EXPECT_EQ(after.size(), processes.size() + 1) << "the panel joined, and nothing else came or went";
}

// Two devices on one machine, the same app on each: a cycle on one is
// seen by that one alone.
void FaultTable::twoDevices(Faults& base)
{
    auto& f = static_cast<FaultTable&>(base);
    std::string second = f.makeRoot("second");
    f.bootWithApp();
    f.bootWithApp(second);
    f.runCycle(App);
    EXPECT_TRUE(simdev::isFile(f.settingsFile({})));
    EXPECT_FALSE(simdev::isFile(f.settingsFile(second))) << "the first device's panel wrote into the second";
    EXPECT_EQ(f.count("Inkwisp: open original app", second), 0u);
    f.runCycle(App, second);
    EXPECT_EQ(f.count("Inkwisp: open original app"), 1u);
    EXPECT_EQ(f.count("Inkwisp: open original app", second), 1u);
    f.expectRecovered();
    f.expectRecovered(second);
}

// The shared files. Each fault is made while the device runs and has
// already shown the app; the device then goes on as if nothing happened.

void FaultTable::expectDrawingHiddenAndShown(Faults& base, const std::string& app, const simdev::Bitmap& bare)
{
    auto& f = static_cast<FaultTable&>(base);
    size_t applied = f.count("inkwisp on apply effect");
    f.runCycle(app);
    EXPECT_GT(f.count("inkwisp on apply effect"), applied) << "the drawing was never shown; log:\n" << f.log();
    EXPECT_NE(f.screenshot().rgba, bare.rgba) << "no drawing over the app";
    f.runCycle(app);
    std::string captured = f.folder_ + "/captured.png";
    f.expectOk({ "pasteboard", captured });
    auto capture = simdev::readPngFile(captured);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->rgba, bare.rgba) << "the capture is not the bare app: the drawing was not hidden first, "
                                           "or another screen was captured";
}

void FaultTable::changeRegistryTable(Faults& base, const std::function<void(uint8_t* table)>& change)
{
    auto& f = static_cast<FaultTable&>(base);
    std::ifstream file(f.root_ + "/run/notify/registry", std::ios::binary);
    char record[32] = {};
    file.read(record, sizeof record);
    int32_t segment = -1;
    std::memcpy(&segment, record + 8, sizeof segment);
    void* table = shmat(segment, nullptr, 0);
    ASSERT_NE(table, reinterpret_cast<void*>(-1)) << "the registry file names no table";
    change(static_cast<uint8_t*>(table));
    shmdt(table);
}

// Cut to nothing under every process that posts: none of them faults.
void FaultTable::registryTruncated(Faults& base)
{
    auto& f = static_cast<FaultTable&>(base);
    f.bootWithApp();
    simdev::Bitmap bare = f.screenshot();
    ASSERT_EQ(truncate((f.root_ + "/run/notify/registry").c_str(), 0), 0);
    expectDrawingHiddenAndShown(f, App, bare);
    f.expectRecovered();
}

// Another file, naming no table, in its place.
void FaultTable::registryReplaced(Faults& base)
{
    auto& f = static_cast<FaultTable&>(base);
    f.bootWithApp();
    simdev::Bitmap bare = f.screenshot();
    std::string path = f.root_ + "/run/notify/registry", error;
    ASSERT_TRUE(simdev::writeFileAtomically(path, "not a registry", error)) << error;
    expectDrawingHiddenAndShown(f, App, bare);
    f.expectRecovered();
}

// Every slot of the table zeroed: SpringBoard's and the app's
// registrations are gone.
void FaultTable::registryZeroed(Faults& base)
{
    auto& f = static_cast<FaultTable&>(base);
    f.bootWithApp();
    simdev::Bitmap bare = f.screenshot();
    changeRegistryTable(f, [](uint8_t* table) { std::memset(table + 64, 0, 4096 * 8); });
    expectDrawingHiddenAndShown(f, App, bare);
    f.expectRecovered();
}

// Every free slot taken by a live process: an app started afterwards can
// register nothing, and still hides and shows its drawing.
void FaultTable::registryFull(Faults& base)
{
    auto& f = static_cast<FaultTable&>(base);
    f.bootWithApp();
    pid_t live = deviceProcesses(f.root_)["SpringBoard"];
    ASSERT_GT(live, 0);
    changeRegistryTable(f, [live](uint8_t* table) {
        uint32_t added = 0, count = 0, used = 4096;
        for (uint32_t i = 0; i < 4096; ++i) {
            uint64_t slot;
            std::memcpy(&slot, table + 64 + i * 8, 8);
            if (slot != 0)
                continue;
            slot = (uint64_t(uint32_t(live)) << 32) | (0x9e3779b9u * (i + 1));
            std::memcpy(table + 64 + i * 8, &slot, 8);
            ++added;
        }
        std::memcpy(&count, table + 32, 4);
        count += added;
        std::memcpy(table + 24, &used, 4);
        std::memcpy(table + 32, &count, 4);
    });
    const std::string later = "com.example.faults.later";
    f.install(TestApp::named(later));
    f.expectOk({ "launch", later });
    f.expectOk({ "settle" });
    expectDrawingHiddenAndShown(f, later, f.screenshot());
    f.expectRecovered();
}

// The app's frame buffer cut to nothing: the app's next commit makes it
// anew, and the app lives on.
void FaultTable::frameTruncated(Faults& base)
{
    auto& f = static_cast<FaultTable&>(base);
    f.bootWithApp();
    pid_t app = deviceProcesses(f.root_)[App];
    simdev::Bitmap bare = f.screenshot();
    ASSERT_EQ(truncate(simdev::DeviceLayout { f.root_ }.screenFile(App).c_str(), 0), 0);
    expectDrawingHiddenAndShown(f, App, bare);
    EXPECT_EQ(deviceProcesses(f.root_)[App], app) << "the app did not survive its frame buffer";
    EXPECT_GT(f.count("frame buffer was damaged; it was made anew"), 0u);
}

// The frame buffer's header zeroed while the app is idle: the screen reads
// as an error, never as the home screen, until the app's next commit mends
// it.
void FaultTable::frameBadHeader(Faults& base)
{
    auto& f = static_cast<FaultTable&>(base);
    f.bootWithApp();
    simdev::Bitmap bare = f.screenshot();
    int fd = open(simdev::DeviceLayout { f.root_ }.screenFile(App).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> zeros(4096, 0);
    ASSERT_EQ(pwrite(fd, zeros.data(), zeros.size(), 0), ssize_t(zeros.size()));
    close(fd);
    Result shot = f.device({ "screenshot", f.folder_ + "/spoiled.png" });
    EXPECT_NE(shot.status, 0) << "a picture of a frame that cannot be read";
    EXPECT_NE(shot.err.find("cannot read the screen"), std::string::npos) << shot.err;
    EXPECT_EQ(shot.err.find('\n'), shot.err.size() - 1) << "not one line: " << shot.err;
    // The first capture comes before or after the app's next commit mends
    // the header: it gives no picture, and says so, or the app's own.
    f.runCycle(App);
    std::string captured = f.folder_ + "/captured.png";
    if (f.device({ "pasteboard", captured }).status == 0) {
        auto capture = simdev::readPngFile(captured);
        ASSERT_TRUE(capture);
        EXPECT_EQ(capture->rgba, bare.rgba) << "another screen was captured as the app";
    } else {
        EXPECT_GT(f.count("cannot read the screen of " + std::string(App)), 0u) << "the capture did not say it failed";
    }
    expectDrawingHiddenAndShown(f, App, bare);
}

TEST_P(FaultTable, RecoversOrRefusesCleanly) { GetParam().run(*this); }

INSTANTIATE_TEST_SUITE_P(Cases, FaultTable,
                         ::testing::Values(FaultCase { "AppKilledMidCapture", &FaultTable::appKilledMidCapture },
                                           FaultCase { "PanelKilled", &FaultTable::panelKilled },
                                           FaultCase { "SpringBoardKilledAndBootedAgain",
                                                       &FaultTable::springBoardKilledAndBootedAgain },
                                           FaultCase { "FiftyAppsRunning", &FaultTable::fiftyApps },
                                           FaultCase { "TwoDevicesAtOnce", &FaultTable::twoDevices },
                                           // Shared files.
                                           FaultCase { "RegistryTruncated", &FaultTable::registryTruncated },
                                           FaultCase { "RegistryReplaced", &FaultTable::registryReplaced },
                                           FaultCase { "RegistryZeroed", &FaultTable::registryZeroed },
                                           FaultCase { "RegistryFull", &FaultTable::registryFull },
                                           FaultCase { "FrameTruncated", &FaultTable::frameTruncated },
                                           FaultCase { "FrameBadHeader", &FaultTable::frameBadHeader }),
                         [](const auto& info) { return std::string(info.param.title); });

} // namespace
} // namespace e2e
