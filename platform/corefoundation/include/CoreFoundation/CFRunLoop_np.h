// The main run loop: file-descriptor sources, one-shot timers, work posted
// for the next turn, and observers called at the end of every turn.
//
// Time comes from a clock: hosts use the real monotonic clock; tests switch
// to a virtual clock and move it with advanceBy, so nothing sleeps.
//
// Modes, as on the phone: the loop turns in one mode at a time, the default
// mode unless a mode was pushed (UIKit pushes the tracking mode while a
// touch is down), and each source, timer and piece of posted work belongs
// to one mode or to the common modes (default and tracking both). A turn
// serves only what belongs to its mode; the rest waits, however overdue,
// until the loop turns in a mode of its own again. Delayed performs are
// default-mode timers; file descriptors (the Darwin notify center's socket
// among them), posted work and other timers are in the common modes unless
// told otherwise.
//
// A turn runs the work posted before it, then the readable fds' callbacks,
// then the timers due at that moment (by due time, then in the order they
// were added). Whatever a callback adds, even with no delay, runs in a later
// turn, never inside the callback. Each callback (posted work, a readable
// fd, a timer) runs inside its own autorelease scope.
//
// Main thread only: nothing is locked, and no call may come from another
// thread (stop() included).
#pragma once

#include <functional>
#include <memory>

namespace cf {

// Default and Tracking are modes a loop turns in; Common schedules in both.
enum class RunLoopMode { Default, Tracking, Common };

class RunLoop {
public:
    using Callback = std::function<void()>;

    // The process's main run loop.
    static RunLoop& main();

    // Seconds on the loop's clock.
    double now() const;

    // Tests: from now on time stands still until advanceBy moves it.
    void useVirtualClock(double start = 0);
    bool usesVirtualClock() const;
    // Virtual clock: moves time forward in steps, running each timer of the
    // current mode at its due time (in due order) and all ready work, then
    // ends a turn.
    void advanceBy(double seconds);

    // Runs `callback` once, no sooner than `delay` seconds from now, in the
    // first turn of `mode` after that.
    void addTimer(double delay, Callback callback, RunLoopMode mode = RunLoopMode::Common);
    // Runs `callback` whenever `fd` is readable in a turn of `mode`, until
    // removeFd.
    void addFd(int fd, Callback onReadable, RunLoopMode mode = RunLoopMode::Common);
    void removeFd(int fd);
    // Runs `callback` in the next turn of `mode`.
    void post(Callback callback, RunLoopMode mode = RunLoopMode::Common);

    // The mode turns run in: the last one pushed and not yet popped, else
    // Default. Pushing Common is pushing Default. Popping with nothing
    // pushed does nothing.
    RunLoopMode currentMode() const;
    void pushMode(RunLoopMode mode);
    void popMode();

    // Called at the end of every turn that did something.
    void addTurnObserver(Callback observer);

    // One turn: waits up to `maxWait` seconds (real clock) for a source or a
    // timer, runs what is ready, then the turn observers. Returns whether
    // anything ran.
    bool runOnce(double maxWait);
    // Turns until stop().
    void run();
    void stop();

    // Tests: runs everything of the current mode ready now (posted work,
    // readable fds, due timers) without waiting, repeating until nothing is
    // left. Work that posts itself again every turn would keep it going.
    void drain();

    // Timers still to run, in every mode.
    size_t pendingTimers() const;

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace cf
