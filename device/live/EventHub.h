// EventHub: the push channel's events, kept in order for the page's
// streams. One thread publishes, any number wait; each waiter takes every
// event after the last one it saw. Only the newest EventHubKept events are
// kept: a stream that falls further behind skips the rest.
//
// A waiter may name its peer's socket: the wait then also ends as soon as
// the peer has gone, so a stream whose page closed gives up its slot at
// once instead of at its next heartbeat.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace simdev {

struct LiveEvent {
    uint64_t id = 0;
    std::string name;
    std::string data;
};

inline constexpr size_t EventHubKept = 512;

class EventHub {
public:
    void publish(std::string name, std::string data);
    // The id of the newest event so far (0 before the first).
    uint64_t latest() const;
    // The events after `after`, waiting up to `timeoutMs` for one; empty on
    // timeout. False once the hub is stopped, or once the peer on `peerFd`
    // (when not -1) has hung up.
    bool waitAfter(uint64_t after, int timeoutMs, std::vector<LiveEvent>& events, int peerFd = -1);
    // Wakes every waiter for good.
    void stop();

private:
    // Wakes every waiter; under mutex_.
    void wakeAll();

    mutable std::mutex mutex_;
    // One eventfd a waiter, written when there is something to see.
    std::vector<int> waiters_;
    std::deque<LiveEvent> events_;
    uint64_t nextId_ = 1;
    bool stopped_ = false;
};

} // namespace simdev
