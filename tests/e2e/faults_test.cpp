// Faults and load across real processes: a device whose app, panel or
// SpringBoard is killed at a bad moment, one with fifty apps running, two
// devices side by side, hostile packages (members named out of the root,
// links out of it or through one, maintainer scripts, packages that take
// over the device's own, the host's architecture, packages over the
// limits), and shared files (the notify registry, an app's frame buffer)
// spoiled under a running device. Each case ends by checking that the
// device recovers (it answers, and a whole cycle on an app comes back) or
// that what it refused it refused with a clear error, never a hang; a
// refused package leaves a sentinel tree outside the device and the whole
// device byte-identical.
#include "DeviceFixture.h"
#include "DeviceProcesses.h"
#include "ServeProcess.h"
#include "StagedPackage.h"
#include "Succeeded.h"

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

    // The live panel's Done, through the page's server, as a page sends it
    // once the server has seen the panel in front.
    void pressDone(const ServeProcess& serve)
    {
        std::string tool = "done";
        HttpAnswer done;
        ASSERT_TRUE(waitUntil(
            [&] {
                done = serve.send(serve.head("POST", "/panel") + "Content-Length: " + std::to_string(tool.size())
                                  + "\r\n\r\n" + tool);
                return done.status != 409 || done.body.find("not in front") == std::string::npos;
            },
            30));
        ASSERT_EQ(done.status, 200) << done.body;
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
    static void scriptsAlreadyInTheDatabase(Faults& f);

    // One hostile package, or several tried one after another, and what
    // each refusal says.
    struct Hostile {
        std::vector<std::pair<std::string, std::string>> packages;
        // Done before the device is looked at: what an older device may
        // have left in its root.
        std::function<void()> plant = {};
    };
    // Each package is refused in one line naming the reason, and leaves
    // the sentinel tree outside the device and the device itself exactly
    // as they were.
    static void refusesHostile(Faults& f, const std::function<Hostile(FaultTable&)>& make);
    static std::vector<FaultCase> hostilePackageCases();

    // A folder outside the device's root with a file a package would
    // overwrite.
    std::string outside() const { return folder_ + "/outside"; }
    void makeSentinel()
    {
        ASSERT_TRUE(succeeded(simdev::makeFolders(outside() + "/kept")));
        ASSERT_TRUE(succeeded(simdev::writeFileAtomically(outside() + "/victim.txt", "original\n")));
        ASSERT_TRUE(succeeded(simdev::writeFileAtomically(outside() + "/kept/other.txt", "other\n")));
    }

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

    // Cycles that must end.
    static void serveStoppedDuringLivePanel(Faults& f);
    static void appUninstalledMidCycle(Faults& f);
    static void panelRecordedAsTheAppToReturnTo(Faults& f);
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
        << "the cycle never reached its return; log:\n"
        << f.log();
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
        << "the panel did not come up; log:\n"
        << f.log();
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
    EXPECT_TRUE(waitUntil([&] { return !simdev::processAlive(processes[App]); }, 30))
        << "the app outlived its SpringBoard";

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

void FaultTable::refusesHostile(Faults& base, const std::function<Hostile(FaultTable&)>& make)
{
    auto& f = static_cast<FaultTable&>(base);
    f.makeSentinel();
    f.boot();
    // Down, so that nothing but an install could change the device.
    f.expectOk({ "shutdown" });
    Hostile hostile = make(f);
    ASSERT_FALSE(hostile.packages.empty());
    if (hostile.plant)
        hostile.plant();
    const auto outsideBefore = treeSnapshot(f.outside());
    const auto deviceBefore = treeSnapshot(f.root_);
    const std::string statusBefore = simdev::readFile(f.root_ + "/var/lib/dpkg/status").value_or("(none)");
    ASSERT_EQ(outsideBefore.size(), 3u);
    for (const auto& [deb, says] : hostile.packages) {
        Result r = f.device({ "install-package", deb });
        EXPECT_NE(r.status, 0) << deb << " was installed: " << r.out;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
        EXPECT_EQ(r.err.rfind("inkwisp-device: cannot install " + deb + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(says), std::string::npos) << "expected \"" << says << "\" in: " << r.err;
        EXPECT_TRUE(treeSnapshot(f.outside()) == outsideBefore) << deb << " changed the sentinel outside the device";
        EXPECT_EQ(simdev::readFile(f.root_ + "/var/lib/dpkg/status").value_or("(none)"), statusBefore) << deb;
        EXPECT_TRUE(treeSnapshot(f.root_) == deviceBefore) << deb << " changed the device";
    }
    // A refused package leaves a device that installs and removes others.
    StagedPackage plain(f.folder_, "plain-after", controlFor("plain.after"));
    plain.file("Library/Plain/file.txt", "plain\n");
    EXPECT_EQ(f.expectOk({ "install-package", plain.build() }), "installed plain.after 1.0");
    EXPECT_EQ(f.expectOk({ "remove-package", "plain.after" }), "removed plain.after");
    EXPECT_TRUE(treeSnapshot(f.outside()) == outsideBefore);
}

// A device from before packages were checked may hold a package with
// scripts: dpkg would run its prerm and postrm on removal, as root if the
// command runs as root, so the device removes and installs nothing until
// it is erased.
void FaultTable::scriptsAlreadyInTheDatabase(Faults& base)
{
    auto& f = static_cast<FaultTable&>(base);
    f.makeSentinel();
    f.boot();
    f.expectOk({ "shutdown" });
    std::string touch = "#!/bin/sh\necho pwned > " + f.outside() + "/victim.txt\n";
    StagedPackage scripted(f.folder_, "scripted", controlFor("old.scripted"));
    scripted.file("Library/Old/file.txt", "old\n").script("prerm", touch).script("postrm", touch);
    // Installed as an older device did, straight through dpkg.
    Result old = runProgram({ "dpkg", "--force-not-root", "--root=" + f.root_, "--install", scripted.build() });
    ASSERT_EQ(old.status, 0) << old.err;
    const auto outsideBefore = treeSnapshot(f.outside());
    const auto deviceBefore = treeSnapshot(f.root_);

    StagedPackage plain(f.folder_, "plain", controlFor("plain.one"));
    plain.file("Library/Plain/file.txt", "plain\n");
    for (const std::vector<std::string>& args : { std::vector<std::string> { "remove-package", "old.scripted" },
                                                  { "install-package", plain.build() },
                                                  { "remove-package", "quennick9.inkwisp" } }) {
        Result r = f.device(args);
        EXPECT_NE(r.status, 0) << args[0];
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
        EXPECT_NE(r.err.find("the package database holds a maintainer script (var/lib/dpkg/info/old.scripted."),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(treeSnapshot(f.outside()) == outsideBefore) << args[0] << " ran a script";
        EXPECT_TRUE(treeSnapshot(f.root_) == deviceBefore) << args[0] << " changed the device";
    }
    // Erasing starts the device afresh, without the scripts.
    f.expectOk({ "erase" });
    EXPECT_EQ(f.expectOk({ "install-package", plain.build() }), "installed plain.one 1.0");
    EXPECT_TRUE(treeSnapshot(f.outside()) == outsideBefore);
}

std::vector<FaultCase> FaultTable::hostilePackageCases()
{
    auto hostile = [](const char* title, const std::function<Hostile(FaultTable&)>& make) {
        return FaultCase { title, [make](Faults& f) { refusesHostile(f, make); } };
    };
    // What a script would do, were it run: overwrite the sentinel.
    auto overwrite = [](FaultTable& f) { return "#!/bin/sh\necho pwned > " + f.outside() + "/victim.txt\n"; };
    return {
        hostile("DotDotMemberPackage",
                [](FaultTable& f) {
                    StagedPackage p(f.folder_, "dotdot", controlFor("evil.dotdot"));
                    p.file("sub/victim.txt", "pwned\n");
                    return Hostile { { { p.assemble("s,^\\./sub/," + climbingTo(f.outside()) + "/,"),
                                         "has a '..' component, which reaches outside the device" } } };
                }),
        hostile("AbsoluteMemberPackage",
                [](FaultTable& f) {
                    StagedPackage p(f.folder_, "absolute", controlFor("evil.absolute"));
                    p.file("sub/victim.txt", "pwned\n");
                    return Hostile { { { p.assemble("s,^\\./sub/," + f.outside() + "/,"),
                                         f.outside() + "/victim.txt is an absolute path, outside the device" } } };
                }),
        hostile(
            "MaintainerScriptPackages",
            [overwrite](FaultTable& f) {
                Hostile h;
                // The reported one first: prerm and postrm, which the
                // trial never ran and removal ran as root.
                StagedPackage both(f.folder_, "removal-scripts", controlFor("evil.removal"));
                both.file("Library/Evil/file.txt", "x").script("prerm", overwrite(f)).script("postrm", overwrite(f));
                h.packages.push_back(
                    { both.build(), "packages with maintainer scripts are not installed on this device" });
                for (const char* name : { "preinst", "postinst", "prerm", "postrm", "config", "triggers" }) {
                    StagedPackage p(f.folder_, std::string("script-") + name, controlFor(std::string("evil.") + name));
                    p.file("Library/Evil/file.txt", "x");
                    if (std::string(name) == "triggers")
                        p.file("DEBIAN/triggers", "interest /Library\n");
                    else
                        p.script(name, overwrite(f));
                    h.packages.push_back({ p.build(), std::string("(this one has ") + name + ")" });
                }
                return h;
            }),
        hostile("LinkOutOfTheDevicePackages",
                [](FaultTable& f) {
                    StagedPackage absolute(f.folder_, "link-absolute", controlFor("evil.linkabsolute"));
                    absolute.symlink("evil", f.outside());
                    StagedPackage relative(f.folder_, "link-relative", controlFor("evil.linkrelative"));
                    relative.symlink("Library/evil", "../../../../../../../../../../../../../../..");
                    return Hostile { { { absolute.build(),
                                         "./evil is a link to " + f.outside() + ", which leaves the device" },
                                       { relative.build(), "./Library/evil is a link to ../../" } } };
                }),
        hostile("LinkAcrossPackages",
                [](FaultTable& f) {
                    // A ships ./evil -> outside; B ships ./evil/f. A is
                    // refused now; a device that took A before still has
                    // the link, and B does not go through it.
                    StagedPackage a(f.folder_, "across-a", controlFor("evil.across.a"));
                    a.symlink("evil", f.outside());
                    StagedPackage b(f.folder_, "across-b", controlFor("evil.across.b"));
                    b.file("evil/victim.txt", "pwned\n");
                    Hostile h { { { a.build(), "./evil is a link to " + f.outside() },
                                  { b.build(), "passes through ./evil, a link on the device" } } };
                    h.plant = [&f] { ASSERT_EQ(symlink(f.outside().c_str(), (f.root_ + "/evil").c_str()), 0); };
                    return h;
                }),
        hostile("LinkAndFileInOnePackage",
                [](FaultTable& f) {
                    // ./evil -> Library and ./evil/f in one archive: staged
                    // apart, renamed together.
                    StagedPackage p(f.folder_, "link-and-file", controlFor("evil.linkandfile"));
                    p.symlink("evil", "Library").file("staged/f", "x");
                    return Hostile { { { p.assemble("s,^\\./staged/,./evil/,"),
                                         "./evil/f passes through ./evil, a link in the package" } } };
                }),
        hostile(
            "HardLinkOutOfTheDevicePackage",
            [](FaultTable& f) {
                StagedPackage p(f.folder_, "hard-link", controlFor("evil.hardlink"));
                p.file("a/f", "x").hardLink("a/h", "a/f");
                // Only the link's target is renamed ("RS": not member
                // names, not symbolic link targets).
                return Hostile { { { p.assemble("s,^\\./a/[fh]$," + climbingTo(f.outside() + "/victim.txt") + ",RS"),
                                     "is a hard link to ./../../" } } };
            }),
        hostile("ReplacesTheActionLibrary",
                [](FaultTable& f) {
                    StagedPackage p(f.folder_, "replaces", controlFor("evil.replaces", "Replaces: libactivator\n"));
                    p.file("usr/lib/libactivator.so", "pwned\n", 0755);
                    return Hostile { { { p.build(), "Replaces names libactivator, which is part of the device" } } };
                }),
        hostile(
            "TakesOverTheDevicesPackages",
            [](FaultTable& f) {
                const std::string takesOver
                    = "Conflicts: libactivator\nReplaces: libactivator\nProvides: libactivator\n";
                StagedPackage takeover(f.folder_, "takeover", controlFor("evil.takeover", takesOver));
                takeover.file("Library/Evil/file.txt", "x");
                StagedPackage breaks(f.folder_, "breaks", controlFor("evil.breaks", "Breaks: mobilesubstrate\n"));
                breaks.file("Library/Evil/file.txt", "x");
                StagedPackage provides(f.folder_, "provides",
                                       controlFor("evil.provides", "Provides: mobilesubstrate (= 9)\n"));
                provides.file("Library/Evil/file.txt", "x");
                StagedPackage named(f.folder_, "named", controlFor("libactivator", "", "inkwisp-sim"));
                named.file("usr/lib/libactivator.so", "pwned\n", 0755);
                return Hostile { { { takeover.build(), "Conflicts names libactivator, which is part of the device" },
                                   { breaks.build(), "Breaks names mobilesubstrate" },
                                   { provides.build(), "Provides names mobilesubstrate" },
                                   { named.build(), "libactivator is part of the device" } } };
            }),
        hostile("HostArchitecturePackage",
                [](FaultTable& f) {
                    std::string host = runProgram({ "dpkg", "--print-architecture" }).out;
                    host = host.substr(0, host.find('\n'));
                    StagedPackage p(f.folder_, "host", controlFor("evil.host", "", host));
                    p.file("Library/Evil/file.txt", "x");
                    return Hostile { { { p.build(),
                                         "its architecture is " + host + "; this device takes inkwisp-sim or all" } } };
                }),
        hostile("PackagesOverTheLimits",
                [](FaultTable& f) {
                    StagedPackage large(f.folder_, "large", controlFor("evil.large"));
                    large.sparseFile("Library/Evil/large", (off_t(64) << 20) + 1);
                    StagedPackage many(f.folder_, "many", controlFor("evil.many"));
                    for (int i = 0; i <= 10000; ++i)
                        many.file("Library/Evil/f" + std::to_string(i), "");
                    // 1 GiB of zeros in some tens of kilobytes: refused
                    // before it is unpacked to its end.
                    StagedPackage bomb(f.folder_, "bomb", controlFor("evil.bomb"));
                    bomb.sparseFile("Library/Evil/bomb", off_t(1) << 30);
                    return Hostile { { { large.build(), "its files come to more than 64 MiB, the limit" },
                                       { many.build(), "members; the limit is 10000" },
                                       { bomb.build(), "it unpacks to more than its limits" } } };
                }),
        hostile("SetUserIdAndPipePackages",
                [](FaultTable& f) {
                    StagedPackage setId(f.folder_, "setuid", controlFor("evil.setuid"));
                    setId.file("usr/bin/rootshell", "#!/bin/sh\n", 04755);
                    StagedPackage pipe(f.folder_, "pipe", controlFor("evil.pipe"));
                    pipe.fifo("Library/Evil/pipe");
                    return Hostile { { { setId.build(), "./usr/bin/rootshell is set-user-ID or set-group-ID" },
                                       { pipe.build(), "./Library/Evil/pipe is a device file, pipe or socket" } } };
                }),
    };
}

std::vector<FaultCase> faultCases()
{
    std::vector<FaultCase> cases = {
        FaultCase { "AppKilledMidCapture", &FaultTable::appKilledMidCapture },
        FaultCase { "PanelKilled", &FaultTable::panelKilled },
        FaultCase { "SpringBoardKilledAndBootedAgain", &FaultTable::springBoardKilledAndBootedAgain },
        FaultCase { "FiftyAppsRunning", &FaultTable::fiftyApps },
        FaultCase { "TwoDevicesAtOnce", &FaultTable::twoDevices },
        FaultCase { "ScriptsAlreadyInTheDatabase", &FaultTable::scriptsAlreadyInTheDatabase },
        // Shared files.
        FaultCase { "RegistryTruncated", &FaultTable::registryTruncated },
        FaultCase { "RegistryReplaced", &FaultTable::registryReplaced },
        FaultCase { "RegistryZeroed", &FaultTable::registryZeroed },
        FaultCase { "RegistryFull", &FaultTable::registryFull },
        FaultCase { "FrameTruncated", &FaultTable::frameTruncated },
        FaultCase { "FrameBadHeader", &FaultTable::frameBadHeader },
        // Cycles that must end.
        FaultCase { "ServeStoppedDuringLivePanel", &FaultTable::serveStoppedDuringLivePanel },
        FaultCase { "AppUninstalledMidCycle", &FaultTable::appUninstalledMidCycle },
        FaultCase { "PanelRecordedAsTheAppToReturnTo", &FaultTable::panelRecordedAsTheAppToReturnTo },
    };
    for (FaultCase& c : FaultTable::hostilePackageCases())
        cases.push_back(std::move(c));
    return cases;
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
    std::string path = f.root_ + "/run/notify/registry";
    ASSERT_TRUE(succeeded(simdev::writeFileAtomically(path, "not a registry")));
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

// While a person draws in the live panel, its serve ends: killed, then
// stopped with Ctrl-C. Each time the panel falls back to Cancel and the
// app comes back.
void FaultTable::serveStoppedDuringLivePanel(Faults& base)
{
    auto& f = static_cast<FaultTable&>(base);
    f.bootWithApp();
    for (int signal : { SIGKILL, SIGINT }) {
        ServeProcess serve;
        ASSERT_TRUE(serve.start(f.root_)) << serve.output();
        size_t drawing = f.count("inkwisppanel: drawing by hand"), cancelled = f.count("inkwisppanel: cancelled");
        ASSERT_EQ(f.expectOk({ "fire" }), "handled: started");
        ASSERT_TRUE(
            waitUntil([&] { return f.count("inkwisppanel: drawing by hand") > drawing && f.front() == Panel; }, 60))
            << "the live panel did not come up; log:\n"
            << f.log();
        ASSERT_TRUE(serve.signal(signal));
        ASSERT_TRUE(serve.waitForExit(30));
        EXPECT_TRUE(waitUntil([&] { return f.count("inkwisppanel: cancelled") > cancelled && f.front() == App; }, 30))
            << "the panel stayed after serve ended by signal " << signal << "; log:\n"
            << f.log();
    }
    f.expectRecovered();
}

// The app is uninstalled while its cycle waits in the live panel: fire
// --wait says the panel waits for the page (no --stay was set), and after
// Done, with no app to go back to, the home screen shows.
void FaultTable::appUninstalledMidCycle(Faults& base)
{
    auto& f = static_cast<FaultTable&>(base);
    f.bootWithApp();
    ServeProcess serve;
    ASSERT_TRUE(serve.start(f.root_)) << serve.output();
    EXPECT_EQ(f.expectOk({ "fire", "--wait" }),
              "handled: started\nended: the panel is in front, for the person at the live page");
    ASSERT_EQ(f.front(), Panel);
    f.expectOk({ "uninstall", App });
    f.pressDone(serve);
    EXPECT_TRUE(
        waitUntil([&] { return f.count("published the drawing") > 0 && f.front() == "com.apple.springboard"; }, 30))
        << "the panel, or the app that is gone, stayed in front; log:\n"
        << f.log();
    serve.signal(SIGINT);
    ASSERT_TRUE(serve.waitForExit(30));
    f.install(TestApp::named(App));
    f.expectRecovered();
}

// A second fire while the live panel is open records the panel as the app
// to return to (the trigger's own rule), so Done brings the panel back: it
// then leaves the front, as a person pressing Home would.
void FaultTable::panelRecordedAsTheAppToReturnTo(Faults& base)
{
    auto& f = static_cast<FaultTable&>(base);
    f.bootWithApp();
    ServeProcess serve;
    ASSERT_TRUE(serve.start(f.root_)) << serve.output();
    ASSERT_EQ(f.expectOk({ "fire" }), "handled: started");
    ASSERT_TRUE(waitUntil([&] { return f.count("inkwisppanel: drawing by hand") > 0 && f.front() == Panel; }, 60))
        << "the live panel did not come up; log:\n"
        << f.log();
    ASSERT_EQ(f.expectOk({ "fire" }), "handled: the panel is in front");
    f.pressDone(serve);
    EXPECT_TRUE(
        waitUntil([&] { return f.count("has finished in front") > 0 && f.front() == "com.apple.springboard"; }, 30))
        << "the finished panel stayed in front; log:\n"
        << f.log();
    serve.signal(SIGINT);
    ASSERT_TRUE(serve.waitForExit(30));
    f.expectRecovered();
}

TEST_P(FaultTable, RecoversOrRefusesCleanly) { GetParam().run(*this); }

INSTANTIATE_TEST_SUITE_P(Cases, FaultTable, ::testing::ValuesIn(faultCases()),
                         [](const auto& info) { return std::string(info.param.title); });

} // namespace
} // namespace e2e
