// The main run loop.
//
// A turn runs in the current mode and serves only what belongs to it or to
// the common modes, in this order: the work posted before the turn began,
// the callbacks of readable file descriptors, then the timers that were due
// when the timer phase began and that existed at that moment. Anything added
// while a turn runs (work, a zero-delay timer) waits for a later turn, so no
// callback ever runs inside another. A turn that ran anything ends with the
// turn observers. Each callback runs inside its own autorelease scope, so
// what one autoreleases is gone before the next runs, however many a turn
// runs; the turn as a whole has one too, for the turn observers.
//
// The loop is for the main thread only: nothing is locked, and stop() from
// another thread would not wake a waiting poll.
#include <CoreFoundation/CFRunLoop_np.h>

#include <objc/NSObject.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include <poll.h>

namespace cf {

namespace {

double monotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void runScoped(const std::function<void()>& callback)
{
    AutoreleaseScope scope;
    callback();
}

// Whether something scheduled in `scheduled` is served by a turn in `mode`.
bool serves(RunLoopMode mode, RunLoopMode scheduled) { return scheduled == RunLoopMode::Common || scheduled == mode; }

int pollTimeoutMs(double seconds)
{
    if (!(seconds > 0))
        return 0;
    double ms = std::ceil(seconds * 1000.0);
    return ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

} // namespace

struct RunLoop::Impl {
    // Timers are ordered by due time, then by when they were added.
    using TimerKey = std::pair<double, uint64_t>;

    struct Scheduled {
        Callback callback;
        RunLoopMode mode;
    };

    bool virtualClock = false;
    double virtualNow = 0;
    bool stopped = false;
    uint64_t nextTimerSeq = 0;
    std::map<TimerKey, Scheduled> timers;
    std::deque<Scheduled> posted;
    struct Source {
        // Shared so that a callback removing its own fd stays alive until
        // it returns.
        std::shared_ptr<Callback> onReadable;
        RunLoopMode mode;
    };
    std::map<int, Source> fds;
    std::vector<Callback> turnObservers;
    // Pushed modes, the last the current one.
    std::vector<RunLoopMode> modes;

    double now() const { return virtualClock ? virtualNow : monotonicSeconds(); }
    RunLoopMode mode() const { return modes.empty() ? RunLoopMode::Default : modes.back(); }

    // The due time of the first timer a turn in the current mode would run;
    // nullptr when there is none.
    const double* nextTimer() const
    {
        for (auto& [key, timer] : timers) {
            if (serves(mode(), timer.mode))
                return &key.first;
        }
        return nullptr;
    }
    bool hasPostedWork() const
    {
        return std::any_of(posted.begin(), posted.end(), [this](const Scheduled& w) { return serves(mode(), w.mode); });
    }

    // One turn; `wait` is the longest real time to wait for a source.
    bool turn(double wait);
};

bool RunLoop::Impl::turn(double wait)
{
    const double* next = nextTimer();
    if (hasPostedWork() || (next && *next <= now()))
        wait = 0;
    else if (!virtualClock && next)
        wait = std::min(wait, *next - now());

    std::vector<pollfd> polled;
    polled.reserve(fds.size());
    for (auto& [fd, source] : fds) {
        if (serves(mode(), source.mode))
            polled.push_back({ fd, POLLIN, 0 });
    }
    if (!polled.empty() || wait > 0) {
        int ready = ::poll(polled.data(), polled.size(), pollTimeoutMs(wait));
        if (ready < 0)
            polled.clear();
    }

    AutoreleaseScope scope;
    bool ran = false;

    // The work of this mode posted before the turn; the rest keeps its
    // place in front of what the callbacks post.
    std::deque<Scheduled> work;
    std::deque<Scheduled> kept;
    for (auto& w : posted)
        (serves(mode(), w.mode) ? work : kept).push_back(std::move(w));
    posted.swap(kept);
    for (auto& w : work) {
        runScoped(w.callback);
        ran = true;
    }

    for (const pollfd& p : polled) {
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        // The source may have been removed by an earlier callback.
        auto found = fds.find(p.fd);
        if (found == fds.end())
            continue;
        if (!serves(mode(), found->second.mode))
            continue;
        std::shared_ptr<Callback> callback = found->second.onReadable;
        runScoped(*callback);
        ran = true;
    }

    // The timers of this mode due now and existing now; timers added while
    // these run (even with no delay) wait for a later turn. Timers are never
    // cancelled, so each listed key is still there when its turn comes; one
    // whose mode a callback left waits for a turn of its own mode.
    double dueBy = now();
    std::vector<TimerKey> due;
    for (auto& [key, timer] : timers) {
        if (key.first > dueBy)
            break;
        if (serves(mode(), timer.mode))
            due.push_back(key);
    }
    for (const TimerKey& key : due) {
        auto found = timers.find(key);
        if (found == timers.end() || !serves(mode(), found->second.mode))
            continue;
        Callback callback = std::move(found->second.callback);
        timers.erase(found);
        runScoped(callback);
        ran = true;
    }

    if (ran) {
        for (size_t i = 0; i < turnObservers.size(); ++i) {
            Callback observer = turnObservers[i];
            observer();
        }
    }
    return ran;
}

RunLoop& RunLoop::main()
{
    // Never destroyed: callbacks still queued at exit are not run and their
    // captures are not torn down after the runtime is gone.
    static RunLoop* loop = new RunLoop;
    return *loop;
}

RunLoop::RunLoop() : impl_(std::make_unique<Impl>()) { }
RunLoop::~RunLoop() = default;

double RunLoop::now() const { return impl_->now(); }

void RunLoop::useVirtualClock(double start)
{
    impl_->virtualClock = true;
    impl_->virtualNow = start;
}

bool RunLoop::usesVirtualClock() const { return impl_->virtualClock; }

void RunLoop::advanceBy(double seconds)
{
    if (!impl_->virtualClock)
        return;
    double target = impl_->virtualNow + (seconds > 0 ? seconds : 0);
    drain();
    // Timers of another mode do not stop the clock; a callback that changes
    // the mode changes which timers come next.
    for (const double* next = impl_->nextTimer(); next && *next <= target; next = impl_->nextTimer()) {
        impl_->virtualNow = std::max(impl_->virtualNow, *next);
        drain();
    }
    impl_->virtualNow = target;
    drain();
}

void RunLoop::addTimer(double delay, Callback callback, RunLoopMode mode)
{
    if (!(delay > 0))
        delay = 0;
    impl_->timers.emplace(Impl::TimerKey { impl_->now() + delay, impl_->nextTimerSeq++ },
                          Impl::Scheduled { std::move(callback), mode });
}

void RunLoop::addFd(int fd, Callback onReadable, RunLoopMode mode)
{
    impl_->fds[fd] = Impl::Source { std::make_shared<Callback>(std::move(onReadable)), mode };
}

void RunLoop::removeFd(int fd) { impl_->fds.erase(fd); }

void RunLoop::post(Callback callback, RunLoopMode mode)
{
    impl_->posted.push_back(Impl::Scheduled { std::move(callback), mode });
}

RunLoopMode RunLoop::currentMode() const { return impl_->mode(); }

void RunLoop::pushMode(RunLoopMode mode)
{
    impl_->modes.push_back(mode == RunLoopMode::Common ? RunLoopMode::Default : mode);
}

void RunLoop::popMode()
{
    if (!impl_->modes.empty())
        impl_->modes.pop_back();
}

void RunLoop::addTurnObserver(Callback observer) { impl_->turnObservers.push_back(std::move(observer)); }

bool RunLoop::runOnce(double maxWait) { return impl_->turn(maxWait); }

void RunLoop::run()
{
    impl_->stopped = false;
    while (!impl_->stopped)
        impl_->turn(3600);
}

void RunLoop::stop() { impl_->stopped = true; }

void RunLoop::drain()
{
    while (impl_->turn(0)) { }
}

size_t RunLoop::pendingTimers() const { return impl_->timers.size(); }

} // namespace cf
