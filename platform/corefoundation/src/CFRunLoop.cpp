// The main run loop.
//
// A turn runs, in this order: the work posted before the turn began, the
// callbacks of readable file descriptors, then the timers that were due when
// the timer phase began and that existed at that moment. Anything added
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

    bool virtualClock = false;
    double virtualNow = 0;
    bool stopped = false;
    uint64_t nextTimerSeq = 0;
    std::map<TimerKey, Callback> timers;
    std::deque<Callback> posted;
    // Shared so that a callback removing its own fd stays alive until it
    // returns.
    std::map<int, std::shared_ptr<Callback>> fds;
    std::vector<Callback> turnObservers;

    double now() const { return virtualClock ? virtualNow : monotonicSeconds(); }

    bool hasDueTimer() const { return !timers.empty() && timers.begin()->first.first <= now(); }

    // One turn; `wait` is the longest real time to wait for a source.
    bool turn(double wait);
};

bool RunLoop::Impl::turn(double wait)
{
    if (!posted.empty() || hasDueTimer())
        wait = 0;
    else if (!virtualClock && !timers.empty())
        wait = std::min(wait, timers.begin()->first.first - now());

    std::vector<pollfd> polled;
    polled.reserve(fds.size());
    for (auto& [fd, callback] : fds)
        polled.push_back({fd, POLLIN, 0});
    if (!polled.empty() || wait > 0) {
        int ready = ::poll(polled.data(), polled.size(), pollTimeoutMs(wait));
        if (ready < 0)
            polled.clear();
    }

    AutoreleaseScope scope;
    bool ran = false;

    std::deque<Callback> work;
    work.swap(posted);
    for (auto& callback : work) {
        runScoped(callback);
        ran = true;
    }

    for (const pollfd& p : polled) {
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        // The source may have been removed by an earlier callback.
        auto found = fds.find(p.fd);
        if (found == fds.end())
            continue;
        std::shared_ptr<Callback> callback = found->second;
        runScoped(*callback);
        ran = true;
    }

    // The timers due now and existing now; timers added while these run
    // (even with no delay) wait for a later turn. Timers are never
    // cancelled, so each listed key is still there when its turn comes.
    double dueBy = now();
    std::vector<TimerKey> due;
    for (auto& timer : timers) {
        if (timer.first.first > dueBy)
            break;
        due.push_back(timer.first);
    }
    for (const TimerKey& key : due) {
        auto found = timers.find(key);
        if (found == timers.end())
            continue;
        Callback callback = std::move(found->second);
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
    while (!impl_->timers.empty() && impl_->timers.begin()->first.first <= target) {
        impl_->virtualNow = std::max(impl_->virtualNow, impl_->timers.begin()->first.first);
        drain();
    }
    impl_->virtualNow = target;
    drain();
}

void RunLoop::addTimer(double delay, Callback callback)
{
    if (!(delay > 0))
        delay = 0;
    impl_->timers.emplace(Impl::TimerKey {impl_->now() + delay, impl_->nextTimerSeq++}, std::move(callback));
}

void RunLoop::addFd(int fd, Callback onReadable)
{
    impl_->fds[fd] = std::make_shared<Callback>(std::move(onReadable));
}

void RunLoop::removeFd(int fd) { impl_->fds.erase(fd); }

void RunLoop::post(Callback callback) { impl_->posted.push_back(std::move(callback)); }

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
    while (impl_->turn(0)) {
    }
}

size_t RunLoop::pendingTimers() const { return impl_->timers.size(); }

} // namespace cf
