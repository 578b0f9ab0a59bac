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
//   group), to the nanosecond, from just before the fire to the end of the
//   cycle, averaged over the cycles, with 20 more apps launched and sent
//   to the background.
// - resident memory on a 2048 x 2732 screen (1024 x 1366 points at scale
//   2): the app's and the panel's VmRSS after a cycle, once neither gives
//   more back, against one frame's bytes: the app within 3 frames, the
//   panel within 4.
//
// Each of the three devices (scale 2, scale 3, the large screen) runs in
// a child process of its own, all at once.
//
// Every figure is the mean over the timed cycles; the "ratio" counter is
// the figure over its reference. Only the log, /proc and the processes'
// processor clocks are read, so the way frames travel may change without
// touching this program.
#include "BenchTable.h"
#include "Bitmap.h"
#include "Pattern.h"
#include "Plist.h"
#include "TempFolder.h"

#include <CoreFoundation/CFHost_np.h>
#include <CoreFoundation/CFSystemLog_np.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kSample = "com.example.inkwisp.cyclesample";
constexpr const char* kPanel = "quennick9.inkwisppanel";
constexpr int kBackgroundApps = 20;
constexpr int kTimedCycles = 3;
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

// The processor seconds (user and system, to the nanosecond, threads
// that have ended included) of every process in the process group
// `group`. A process that ends meanwhile is not counted.
double groupCpuSeconds(pid_t group)
{
    double seconds = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        auto pid = static_cast<pid_t>(std::stol(name));
        clockid_t clock;
        timespec used {};
        if (::getpgid(pid) != group || ::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &used) != 0)
            continue;
        seconds += static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
    }
    return seconds;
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
    explicit Device(int scale, uint32_t widthPoints = 375, uint32_t heightPoints = 667) : scale_(scale)
    {
        if (root_.empty())
            die("no temporary folder");
        mustRun(root_,
                { "boot", "--scale", std::to_string(scale), "--points",
                  std::to_string(widthPoints) + "x" + std::to_string(heightPoints) });
        CFDeviceRootSet_np(root_);
        CFSystemLogSetProcessName_np("bench_cycle");
        CFSystemLogSetEcho_np(false);
        width_ = widthPoints * static_cast<uint32_t>(scale);
        height_ = heightPoints * static_cast<uint32_t>(scale);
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

    // Launches `count` more apps, all at once (each goes to the background
    // when another comes in front), and brings the sample back in front.
    void addBackgroundApps(int count)
    {
        std::vector<std::thread> launches;
        for (int i = 0; i < count; ++i) {
            launches.emplace_back([this, i] {
                std::string id = "com.example.inkwisp.background" + std::to_string(i);
                install(id, "Background" + std::to_string(i));
                mustRun(root_, { "launch", id });
            });
        }
        for (std::thread& launch : launches)
            launch.join();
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

    uint32_t pixelWidth() const { return width_; }
    uint32_t pixelHeight() const { return height_; }

    // The resident bytes (VmRSS) of the running app `identifier`, as the
    // device's status names its pid; 0 when it is not running.
    size_t residentBytesOf(const std::string& identifier) const
    {
        std::string status = device(root_, { "status" }).value_or("");
        size_t at = status.find(identifier + " (pid ");
        if (at == std::string::npos)
            return 0;
        long pid = std::strtol(status.c_str() + at + identifier.size() + 6, nullptr, 10);
        std::ifstream file("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(file, line);) {
            if (line.rfind("VmRSS:", 0) == 0)
                return static_cast<size_t>(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024;
        }
        return 0;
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

// The large screen, after a cycle: the app shows its drawing, the panel
// has gone back, and both have been idle long enough to give their frame
// buffers' back slots back.
struct MemoryFigures {
    size_t frame = 0, app = 0, panel = 0;
};

MemoryFigures measureMemory()
{
    Device d(2, 1024, 1366);
    MemoryFigures f;
    f.frame = size_t(d.pixelWidth()) * d.pixelHeight() * 4;
    // Past the two seconds an app waits before it gives its back slot back,
    // until neither has given anything back for a second, within twelve.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (int second = 0; second < 10; ++second) {
        size_t app = d.residentBytesOf(kSample), panel = d.residentBytesOf(kPanel);
        if (second > 1 && app == f.app && panel == f.panel)
            break;
        f.app = app;
        f.panel = panel;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (f.app == 0 || f.panel == 0)
        die("the app or the panel is not running");
    return f;
}

struct ScaleFigures {
    CycleFigures oneApp;
    CycleFigures withBackground;
};

ScaleFigures measureCycles(int scale)
{
    Device d(scale);
    ScaleFigures figures;
    figures.oneApp = d.timedCycles();
    d.addBackgroundApps(kBackgroundApps);
    figures.withBackground = d.timedCycles();
    return figures;
}

// Figures measured by a child process of this program's on a device of
// its own: the log lines this program writes go to the device root of its
// process, so each device needs a process of its own. Every device is
// started at once and measured alongside the others; a figure is read when
// it is first reported.
template <typename Figures> class ChildFigures {
    static_assert(std::is_trivially_copyable_v<Figures>);

public:
    ChildFigures(const std::string& what, const std::function<Figures()>& measure) : what_(what)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            die("no pipe");
        child_ = ::fork();
        if (child_ < 0)
            die("cannot fork");
        if (child_ == 0) {
            ::close(fds[0]);
            Figures f = measure();
            ssize_t n = ::write(fds[1], &f, sizeof f);
            ::_exit(n == ssize_t(sizeof f) ? 0 : 1);
        }
        ::close(fds[1]);
        pipe_ = fds[0];
    }

    const Figures& get()
    {
        if (figures_)
            return *figures_;
        Figures f;
        if (::read(pipe_, &f, sizeof f) != ssize_t(sizeof f))
            die(what_ + " were not measured");
        ::close(pipe_);
        ::waitpid(child_, nullptr, 0);
        figures_ = f;
        return *figures_;
    }

private:
    std::string what_;
    pid_t child_ = -1;
    int pipe_ = -1;
    std::optional<Figures> figures_;
};

struct Children {
    ChildFigures<ScaleFigures> scale2 { "the cycles at scale 2", [] { return measureCycles(2); } };
    ChildFigures<ScaleFigures> scale3 { "the cycles at scale 3", [] { return measureCycles(3); } };
    ChildFigures<MemoryFigures> memory { "the memory figures", measureMemory };
};

Children& children()
{
    static Children all;
    return all;
}

const MemoryFigures& memoryFigures() { return children().memory.get(); }

const ScaleFigures& figuresAt(int scale) { return scale == 2 ? children().scale2.get() : children().scale3.get(); }

void report(benchmark::State& state, double value, double reference, const std::string& name, double target)
{
    for (auto _ : state)
        state.SetIterationTime(value);
    bench::reportRatio(state, value, reference, name, target);
}

void BM_FireToPanelOpened(benchmark::State& state)
{
    const ScaleFigures& f = figuresAt(static_cast<int>(state.range(0)));
    report(state, f.oneApp.fireToPanel, kHideWait, "0.4 s hide wait", 1.1);
    state.counters["with_20_apps_ms"] = f.withBackground.fireToPanel * 1000;
    state.counters["command_ms"] = f.oneApp.command * 1000;
}

void BM_PanelDoneToDrawingShown(benchmark::State& state)
{
    const ScaleFigures& f = figuresAt(static_cast<int>(state.range(0)));
    report(state, f.oneApp.panelToShown, kShownBound, "50 ms bound", 1.0);
    state.counters["with_20_apps_ms"] = f.withBackground.panelToShown * 1000;
}

void BM_CycleCpuWith20BackgroundApps(benchmark::State& state)
{
    const ScaleFigures& f = figuresAt(static_cast<int>(state.range(0)));
    report(state, f.withBackground.cpu, f.oneApp.cpu, "CPU with 1 app", 1.2);
}

void reportResident(benchmark::State& state, size_t bytes, size_t frame, double target)
{
    for (auto _ : state)
        state.SetIterationTime(0);
    bench::reportBytes(state, double(bytes), double(frame), "one frame", target);
}

void BM_ResidentApp(benchmark::State& state)
{
    const MemoryFigures& f = memoryFigures();
    reportResident(state, f.app, f.frame, 3);
}

void BM_ResidentPanel(benchmark::State& state)
{
    const MemoryFigures& f = memoryFigures();
    reportResident(state, f.panel, f.frame, 4);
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

BENCHMARK(BM_ResidentApp)->Name("Resident/app/2048x2732")->Iterations(1)->UseManualTime();
BENCHMARK(BM_ResidentPanel)->Name("Resident/panel/2048x2732")->Iterations(1)->UseManualTime();

INKWISP_BENCH_MAIN();
