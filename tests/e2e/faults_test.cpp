// Faults and load across real processes: a device whose app, panel or
// SpringBoard is killed at a bad moment, one with fifty apps running, and
// two devices side by side. Each case ends by checking that the device
// recovers (it answers, and a whole cycle on an app comes back) or that
// what it refused it refused with a clear error, never a hang.
#include "DeviceFixture.h"
#include "DeviceProcesses.h"
#include "ServeProcess.h"

#include "ControlClient.h"
#include "Files.h"

#include <InkwispConstants.h>

#include <csignal>
#include <fstream>
#include <functional>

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

    // Taps the live panel's Done, the last cell of the toolbar's second row
    // (PanelToolbar.h), through the page's server.
    void tapDone(const ServeProcess& serve)
    {
        std::string tap = "began 354 66\nended 354 66\n";
        HttpAnswer done = serve.send(serve.head("POST", "/touch") + "Content-Length: " + std::to_string(tap.size())
                                     + "\r\n\r\n" + tap);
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
        ASSERT_TRUE(waitUntil([&] { return f.count("inkwisppanel: drawing by hand") > drawing && f.front() == Panel; }, 60))
            << "the live panel did not come up; log:\n" << f.log();
        ASSERT_TRUE(serve.signal(signal));
        ASSERT_TRUE(serve.waitForExit(30));
        EXPECT_TRUE(waitUntil([&] { return f.count("inkwisppanel: cancelled") > cancelled && f.front() == App; }, 30))
            << "the panel stayed after serve ended by signal " << signal << "; log:\n" << f.log();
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
    f.tapDone(serve);
    EXPECT_TRUE(waitUntil([&] { return f.count("published the drawing") > 0 && f.front() == "com.apple.springboard"; }, 30))
        << "the panel, or the app that is gone, stayed in front; log:\n" << f.log();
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
        << "the live panel did not come up; log:\n" << f.log();
    ASSERT_EQ(f.expectOk({ "fire" }), "handled: the panel is in front");
    f.tapDone(serve);
    EXPECT_TRUE(waitUntil([&] { return f.count("has finished in front") > 0 && f.front() == "com.apple.springboard"; }, 30))
        << "the finished panel stayed in front; log:\n" << f.log();
    serve.signal(SIGINT);
    ASSERT_TRUE(serve.waitForExit(30));
    f.expectRecovered();
}

TEST_P(FaultTable, RecoversOrRefusesCleanly) { GetParam().run(*this); }

INSTANTIATE_TEST_SUITE_P(Cases, FaultTable,
                         ::testing::Values(FaultCase { "AppKilledMidCapture", &FaultTable::appKilledMidCapture },
                                           FaultCase { "PanelKilled", &FaultTable::panelKilled },
                                           FaultCase { "SpringBoardKilledAndBootedAgain",
                                                       &FaultTable::springBoardKilledAndBootedAgain },
                                           FaultCase { "FiftyAppsRunning", &FaultTable::fiftyApps },
                                           FaultCase { "TwoDevicesAtOnce", &FaultTable::twoDevices },
                                           FaultCase { "ServeStoppedDuringLivePanel",
                                                       &FaultTable::serveStoppedDuringLivePanel },
                                           FaultCase { "AppUninstalledMidCycle", &FaultTable::appUninstalledMidCycle },
                                           FaultCase { "PanelRecordedAsTheAppToReturnTo",
                                                       &FaultTable::panelRecordedAsTheAppToReturnTo }),
                         [](const auto& info) { return std::string(info.param.title); });

} // namespace
} // namespace e2e
