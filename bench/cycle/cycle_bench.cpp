// The whole cycle on a real device, timed from the device's system log.
//
// For each screen scale (2 and 3) it boots a device with the inkwisp-device
// command, installs and launches a sample app, runs one cycle to start the
// drawing panel, and then times cycles with the panel already running:
//
// - fire to panel opened: from this program's own log line "cycle: fire",
//   written just before it runs `inkwisp-device fire`, to the panel's
//   "inkwisppanel: drawing for ..." line. The reference is the action's
//   fixed 0.4 s hide wait; the command's own start-up (a few milliseconds)
//   is inside the figure.
// - panel done to drawing shown: from the panel's "inkwisppanel: published"
//   line to the later of SpringBoard's "Inkwisp: open original app" and
//   the app's "inkwisp on apply effect". The reference is 50 ms. The app's
//   frame commit after applying is not logged, so this is the log's view:
//   one frame short of what the screen shows.
// - CPU per cycle with 20 background apps over one app: the user and
//   system time of every process of the device (SpringBoard's process
//   group)
//   from just before the fire to the end of the cycle, averaged over the
//   cycles, with 20 more apps launched and sent to the background.
//
// Every figure is the mean over the timed cycles; the "ratio" counter is
// the figure over its reference. Only the log and /proc are read, so the
// way frames travel may change without touching this program.
#include "Bitmap.h"
#include "Pattern.h"
#include "Plist.h"
#include "TempFolder.h"

#include <CoreFoundation/CFHost_np.h>
#include <CoreFoundation/CFSystemLog_np.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kSample = "com.example.inkwisp.cyclesample";
constexpr int kBackgroundApps = 20;
constexpr int kTimedCycles = 5;
constexpr double kHideWait = 0.4;
constexpr double kShownBound = 0.05;
constexpr double kStepTimeout = 60;

[[noreturn]] void die(const std::string& why)
{
    std::fprintf(stderr, "bench_cycle: %s\n", why.c_str());
    std::exit(1);
}

// Runs the device command on `root`; its standard output, or nullopt when
// it failed.
std::optional<std::string> device(const std::string& root, const std::vector<std::string>& args)
{
    std::string command = std::string("'") + INKWISP_DEVICE_COMMAND + "' --root '" + root + "'";
    for (const std::string& a : args)
        command += " '" + a + "'";
    command += " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

void mustRun(const std::string& root, std::vector<std::string> args)
{
    if (!device(root, args))
        die("inkwisp-device " + args.front() + " failed on " + root);
}

void makeApp(const std::string& folder, const std::string& identifier, const std::string& name, uint32_t width,
             uint32_t height)
{
    fs::create_directories(folder);
    simdev::Plist info = simdev::Plist::dictionary();
    info.setString("CFBundleIdentifier", identifier);
    info.setString("CFBundleDisplayName", name);
    info.setString("CFBundleExecutable", name);
    if (CFExpected_np<> written = info.writeFile(folder + "/Info.plist"); !written)
        die(written.error().message);
    if (CFExpected_np<> written
        = simdev::writePngFile(folder + "/Default.png", simdev::colourfulPattern(width, height));
        !written)
        die(written.error().message);
}

// One line of the system log: "Dec 24 04:49:29.556 NAME[PID]: TEXT".
struct LogLine {
    double seconds;
    std::string process;
    std::string text;
};

std::vector<LogLine> readLog(const std::string& root)
{
    std::vector<LogLine> lines;
    std::ifstream log(root + "/var/log/syslog");
    for (std::string line; std::getline(log, line);) {
        int h, m;
        double s;
        char month[8];
        int day, used = 0;
        if (std::sscanf(line.c_str(), "%7s %d %d:%d:%lf %n", month, &day, &h, &m, &s, &used) != 5 || used == 0)
            continue;
        size_t colon = line.find("]: ", static_cast<size_t>(used));
        if (colon == std::string::npos)
            continue;
        std::string process = line.substr(static_cast<size_t>(used), line.find('[', static_cast<size_t>(used)) - used);
        lines.push_back({ h * 3600 + m * 60 + s, process, line.substr(colon + 3) });
    }
    return lines;
}

// The time of the first line at or after `from` whose process and text
// start as given.
std::optional<double> timeOf(const std::vector<LogLine>& lines, size_t from, const std::string& process,
                             const std::string& textStart, size_t* at = nullptr)
{
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].process == process && lines[i].text.rfind(textStart, 0) == 0) {
            if (at)
                *at = i;
            return lines[i].seconds;
        }
    }
    return std::nullopt;
}

// Seconds from `a` to `b` on the log's clock of the day.
double between(double a, double b) { return b >= a ? b - a : b + 86400 - a; }

// User and system seconds of every process in the process group `group`.
double groupCpuSeconds(pid_t group)
{
    double ticks = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string content;
        std::getline(stat, content);
        size_t close = content.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(content.substr(close + 2));
        std::vector<std::string> f;
        for (std::string w; fields >> w;)
            f.push_back(w);
        // After the name: state(0) ppid(1) pgrp(2) ... utime(11) stime(12).
        if (f.size() > 12 && std::stol(f[2]) == group)
            ticks += std::stod(f[11]) + std::stod(f[12]);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct CycleFigures {
    // How long one `inkwisp-device front` takes, start-up included: about
    // what the fire command adds before SpringBoard fires.
    double command = 0;
    double fireToPanel = 0;
    double panelToShown = 0;
    double cpu = 0;
};

class Device {
public:
    explicit Device(int scale) : scale_(scale)
    {
        if (root_.empty())
            die("no temporary folder");
        mustRun(root_, { "boot", "--scale", std::to_string(scale) });
        CFDeviceRootSet_np(root_);
        CFSystemLogSetProcessName_np("bench_cycle");
        CFSystemLogSetEcho_np(false);
        // The default screen is 375x667 points.
        width_ = 375u * static_cast<uint32_t>(scale);
        height_ = 667u * static_cast<uint32_t>(scale);
        install(kSample, "CycleSample");
        mustRun(root_, { "launch", kSample });
        mustRun(root_, { "settle" });
        // The first cycle starts the panel; the timed ones find it running.
        cycle();
    }
    ~Device() { device(root_, { "shutdown" }); }

    void install(const std::string& identifier, const std::string& name)
    {
        std::string folder = root_ + "/var/tmp/" + name + ".app";
        makeApp(folder, identifier, name, width_, height_);
        mustRun(root_, { "install", folder });
    }

    // Launches `count` more apps, each sent to the background by the next,
    // and brings the sample back in front.
    void addBackgroundApps(int count)
    {
        for (int i = 0; i < count; ++i) {
            std::string id = "com.example.inkwisp.background" + std::to_string(i);
            install(id, "Background" + std::to_string(i));
            mustRun(root_, { "launch", id });
        }
        mustRun(root_, { "launch", kSample });
        mustRun(root_, { "settle" });
    }

    CycleFigures cycle()
    {
        pid_t group = springBoardPid();
        size_t from = readLog(root_).size();
        double cpuBefore = groupCpuSeconds(group);
        CFSystemLogWrite_np("cycle: fire");
        auto fired = device(root_, { "fire" });
        if (!fired || fired->rfind("handled: started", 0) != 0)
            die("the action was not handled");
        std::optional<double> fire, opened, published, returned, applied;
        auto start = std::chrono::steady_clock::now();
        for (;;) {
            std::vector<LogLine> lines = readLog(root_);
            size_t at = from;
            fire = timeOf(lines, from, "bench_cycle", "cycle: fire", &at);
            if (fire) {
                opened = timeOf(lines, at, "InkWispPanel", "inkwisppanel: drawing for");
                published = timeOf(lines, at, "InkWispPanel", "inkwisppanel: published", &at);
            }
            if (published) {
                returned = timeOf(lines, at, "SpringBoard", "Inkwisp: open original app");
                applied = timeOf(lines, at, "CycleSample", "inkwisp on apply effect");
            }
            if (opened && returned && applied && device(root_, { "front" }) == kSample)
                break;
            if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > kStepTimeout)
                die("the cycle did not finish at scale " + std::to_string(scale_));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // What the return makes the app draw is part of the cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        CycleFigures figures;
        figures.cpu = groupCpuSeconds(group) - cpuBefore;
        auto commandStart = std::chrono::steady_clock::now();
        device(root_, { "front" });
        figures.command = std::chrono::duration<double>(std::chrono::steady_clock::now() - commandStart).count();
        figures.fireToPanel = between(*fire, *opened);
        figures.panelToShown = between(*published, std::max(*returned, *applied));
        return figures;
    }

    CycleFigures timedCycles()
    {
        CycleFigures sum;
        for (int i = 0; i < kTimedCycles; ++i) {
            CycleFigures f = cycle();
            sum.command += f.command / kTimedCycles;
            sum.fireToPanel += f.fireToPanel / kTimedCycles;
            sum.panelToShown += f.panelToShown / kTimedCycles;
            sum.cpu += f.cpu / kTimedCycles;
        }
        return sum;
    }

private:
    pid_t springBoardPid() const
    {
        std::ifstream file(root_ + "/run/springboard.pid");
        long pid = 0;
        if (!(file >> pid) || pid <= 0)
            die("no SpringBoard pid under " + root_);
        return static_cast<pid_t>(pid);
    }

    int scale_;
    TempFolder temp_ { "bench-cycle" };
    std::string root_ = temp_.path();
    uint32_t width_ = 0, height_ = 0;
};

struct ScaleFigures {
    CycleFigures oneApp;
    CycleFigures withBackground;
};

// One device per scale, measured once and shared by the benchmarks below.
const ScaleFigures& figuresAt(int scale)
{
    static std::map<int, ScaleFigures> cache;
    auto found = cache.find(scale);
    if (found != cache.end())
        return found->second;
    Device d(scale);
    ScaleFigures figures;
    figures.oneApp = d.timedCycles();
    d.addBackgroundApps(kBackgroundApps);
    figures.withBackground = d.timedCycles();
    return cache.emplace(scale, figures).first->second;
}

void report(benchmark::State& state, double value, double reference, double target)
{
    for (auto _ : state)
        state.SetIterationTime(value);
    state.counters["ratio"] = value / reference;
    state.counters["reference_ms"] = reference * 1000;
    state.counters["target"] = target;
}

void BM_FireToPanelOpened(benchmark::State& state)
{
    const ScaleFigures& f = figuresAt(static_cast<int>(state.range(0)));
    report(state, f.oneApp.fireToPanel, kHideWait, 1.1);
    state.counters["with_20_apps_ms"] = f.withBackground.fireToPanel * 1000;
    state.counters["command_ms"] = f.oneApp.command * 1000;
}

void BM_PanelDoneToDrawingShown(benchmark::State& state)
{
    const ScaleFigures& f = figuresAt(static_cast<int>(state.range(0)));
    report(state, f.oneApp.panelToShown, kShownBound, 1.0);
    state.counters["with_20_apps_ms"] = f.withBackground.panelToShown * 1000;
}

void BM_CycleCpuWith20BackgroundApps(benchmark::State& state)
{
    const ScaleFigures& f = figuresAt(static_cast<int>(state.range(0)));
    report(state, f.withBackground.cpu, f.oneApp.cpu, 1.2);
}

} // namespace

BENCHMARK(BM_FireToPanelOpened)
    ->ArgName("scale")
    ->Arg(2)
    ->Arg(3)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanelDoneToDrawingShown)
    ->ArgName("scale")
    ->Arg(2)
    ->Arg(3)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CycleCpuWith20BackgroundApps)
    ->ArgName("scale")
    ->Arg(2)
    ->Arg(3)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
