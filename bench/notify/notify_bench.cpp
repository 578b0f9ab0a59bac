// A Darwin notification from one process to a handler in another, against a
// raw datagram hop between two processes, both timed in the same run and
// interleaved, iteration by iteration, so both see the same machine.
//
// Each iteration is one round trip: this process posts "bench.ping", an
// echo process's handler posts "bench.pong", and this process's handler
// sees it; the reference sends a datagram over a connected socket pair to
// an echo process that waits in poll and sends it back. Both sides of both
// wait in poll, as a run loop does. The time is one hop (half the round
// trip); the "ratio" counter is the notification's time over the raw
// hop's (targets 1.5, and 2 with the background processes).
//
// The second benchmark runs 20 more processes of the device that observe
// other names, as background apps do. The processes are this program run
// again with "--child".
#include "BenchTable.h"
#include "TempFolder.h"

#include <CoreFoundation/CFNotificationCenter.h>
#include <CoreFoundation/CFRunLoop_np.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFSystemLog_np.h>

#include <CoreFoundation/CFHost_np.h>
#include <objc/NSObject.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kBackgroundProcesses = 20;

CFStringRef text(const char* s)
{
    CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, s, kCFStringEncodingUTF8);
    objc_autorelease(reinterpret_cast<id>(const_cast<__CFString*>(string)));
    return string;
}

void post(const char* name)
{
    AutoreleaseScope scope;
    CFNotificationCenterPostNotification(CFNotificationCenterGetDarwinNotifyCenter(), text(name), nullptr, nullptr,
                                         false);
}

void observe(const char* name, CFNotificationCallback callback)
{
    AutoreleaseScope scope;
    CFNotificationCenterAddObserver(CFNotificationCenterGetDarwinNotifyCenter(), nullptr, callback, text(name), nullptr,
                                    CFNotificationSuspensionBehaviorCoalesce);
}

void say(int fd, const char* line)
{
    ssize_t n = ::write(fd, line, std::strlen(line));
    (void)n;
}

// The child processes. Each says "ready" on stdout once it listens, and
// ends when its parent does.
int child(int argc, char** argv)
{
    ::alarm(600);
    std::string mode = argc > 2 ? argv[2] : "";
    if (mode == "echo-notify") {
        observe("bench.ping",
                [](CFNotificationCenterRef, void*, CFStringRef, const void*, CFDictionaryRef) { post("bench.pong"); });
    } else if (mode == "background") {
        // What an app observes: the names of its own bundle identifier.
        std::string prefix = std::string("bench.background.") + std::to_string(::getpid());
        observe((prefix + ".hide").c_str(),
                [](CFNotificationCenterRef, void*, CFStringRef, const void*, CFDictionaryRef) {});
        observe((prefix + ".apply").c_str(),
                [](CFNotificationCenterRef, void*, CFStringRef, const void*, CFDictionaryRef) {});
    } else if (mode == "echo-raw" && argc > 3) {
        int fd = std::atoi(argv[3]);
        say(STDOUT_FILENO, "ready\n");
        char buffer[600];
        for (;;) {
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, -1) < 0)
                continue;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return 0;
            if (n > 0 && ::send(fd, buffer, static_cast<size_t>(n), 0) < 0)
                return 0;
        }
    } else {
        return 2;
    }
    say(STDOUT_FILENO, "ready\n");
    cf::RunLoop::main().run();
    return 0;
}

struct Child {
    pid_t pid = -1;
};

// Starts this program as a child with `args`; returns once it is ready.
Child spawnChild(std::vector<std::string> args, int keepFd = -1)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        std::abort();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        if (keepFd >= 0)
            ::fcntl(keepFd, F_SETFD, 0);
        std::vector<char*> argv;
        static char self[] = "/proc/self/exe";
        argv.push_back(self);
        static char flag[] = "--child";
        argv.push_back(flag);
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char buffer[16] = {};
    ssize_t n = ::read(out[0], buffer, sizeof buffer - 1);
    ::close(out[0]);
    if (n <= 0 || std::strncmp(buffer, "ready", 5) != 0) {
        std::fprintf(stderr, "bench_notify: a child did not start\n");
        std::exit(1);
    }
    return { pid };
}

void stop(std::vector<Child>& children)
{
    for (Child& c : children) {
        ::kill(c.pid, SIGKILL);
        ::waitpid(c.pid, nullptr, 0);
    }
    children.clear();
}

bool ponged = false;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The device of the whole run: this process observes on one device root
// from its first observer on.
std::string deviceRoot;

// The two echo processes and `background` more processes.
struct Setup {
    std::vector<Child> children;
    int raw = -1;
    cpu_set_t allowedBefore {};
    bool pinned = false;

    explicit Setup(int background)
    {
        children.push_back(spawnChild({ "echo-notify" }));
        for (int i = 0; i < background; ++i)
            children.push_back(spawnChild({ "background" }));
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0)
            std::abort();
        children.push_back(spawnChild({ "echo-raw", std::to_string(pair[1]) }, pair[1]));
        ::close(pair[1]);
        raw = pair[0];
        pinEchoes(children.front().pid, children.back().pid);
    }

    // This process on one processor and both echo processes together on
    // another, so the notification and the raw hop go between the same two
    // processors and wake the same one: left to the scheduler, the two
    // echoes could land on processors of different depths of idle, which
    // alone moved the ratio between 1.0 and 2.0 from run to run.
    // This process's processors are given back when the set-up ends.
    void pinEchoes(pid_t notifyEcho, pid_t rawEcho)
    {
        cpu_set_t& allowed = allowedBefore;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2)
            return;
        int self = ::sched_getcpu();
        int other = -1;
        for (int cpu = 0; cpu < CPU_SETSIZE && other < 0; ++cpu) {
            if (CPU_ISSET(cpu, &allowed) && cpu != self)
                other = cpu;
        }
        if (self < 0 || other < 0)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(self, &one);
        pinned = ::sched_setaffinity(0, sizeof one, &one) == 0;
        CPU_ZERO(&one);
        CPU_SET(other, &one);
        ::sched_setaffinity(notifyEcho, sizeof one, &one);
        ::sched_setaffinity(rawEcho, sizeof one, &one);
    }
    ~Setup()
    {
        stop(children);
        ::close(raw);
        if (pinned)
            ::sched_setaffinity(0, sizeof allowedBefore, &allowedBefore);
    }

    void notifyRoundTrip()
    {
        ponged = false;
        post("bench.ping");
        while (!ponged)
            cf::RunLoop::main().runOnce(5);
    }

    void rawRoundTrip()
    {
        char byte[16] = "Nbench.ping";
        if (::send(raw, byte, 11, 0) < 0)
            std::abort();
        for (;;) {
            pollfd p { raw, POLLIN, 0 };
            ::poll(&p, 1, 5000);
            if (::recv(raw, byte, sizeof byte, MSG_DONTWAIT) > 0)
                return;
        }
    }
};

void run(benchmark::State& state, int background)
{
    Setup setup(background);
    // The sockets, folder and connections are set up before timing.
    for (int i = 0; i < 100; ++i) {
        setup.notifyRoundTrip();
        setup.rawRoundTrip();
    }
    double notifyTotal = 0, rawTotal = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        setup.notifyRoundTrip();
        auto t1 = std::chrono::steady_clock::now();
        setup.rawRoundTrip();
        auto t2 = std::chrono::steady_clock::now();
        notifyTotal += seconds(t1 - t0) / 2;
        rawTotal += seconds(t2 - t1) / 2;
        state.SetIterationTime(seconds(t1 - t0) / 2);
    }
    bench::reportRatio(state, notifyTotal, rawTotal, "raw hop", background ? 2.0 : 1.5);
}

void BM_PostToHandler(benchmark::State& state) { run(state, 0); }
void BM_PostToHandlerWith20OtherProcesses(benchmark::State& state) { run(state, kBackgroundProcesses); }

} // namespace

// A fixed number of round trips: timed by the hop alone, the run would
// spend three times as long again on the reference and the way back.
BENCHMARK(BM_PostToHandler)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(4000);
BENCHMARK(BM_PostToHandlerWith20OtherProcesses)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(4000);

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return child(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    TempFolder folder("bench-notify");
    if (folder.path().empty())
        return 1;
    deviceRoot = folder.path();
    ::setenv("INKWISP_DEVICE_ROOT", deviceRoot.c_str(), 1);
    CFDeviceRootSet_np(deviceRoot);
    CFSystemLogSetEcho_np(false);
    observe("bench.pong",
            [](CFNotificationCenterRef, void*, CFStringRef, const void*, CFDictionaryRef) { ponged = true; });
    return bench::benchMain(argc, argv);
}
