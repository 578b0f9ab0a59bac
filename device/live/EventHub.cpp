/*
 * Keeps numbered events in a bounded queue and wakes waiting threads through one eventfd each.
 * publish and stop write to the registered eventfds under the mutex, while waitAfter polls with
 * the mutex released and locks again to copy what is newer.
 */
#include "EventHub.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace simdev {

void EventHub::publish(std::string name, std::string data)
{
    std::lock_guard lock(mutex_);
    events_.push_back({ nextId_++, std::move(name), std::move(data) });
    while (events_.size() > EventHubKept)
        events_.pop_front();
    wakeAll();
}

uint64_t EventHub::latest() const
{
    std::lock_guard lock(mutex_);
    return nextId_ - 1;
}

bool EventHub::waitAfter(uint64_t after, int timeoutMs, std::vector<LiveEvent>& events, int peerFd)
{
    events.clear();
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        return false;
    bool waiting = false;
    {
        std::lock_guard lock(mutex_);
        // The test and the registration share one lock, so no event can slip in between unseen.
        // With event 5 the newest, a caller that saw 5 waits and one that saw 4 goes on at once.
        waiting = !stopped_ && nextId_ - 1 <= after;
        if (waiting)
            waiters_.push_back(wake);
    }
    bool peerLeft = false;
    if (waiting) {
        pollfd fds[2] = { { wake, POLLIN, 0 }, { peerFd, POLLRDHUP, 0 } };
        int n;
        do
            n = poll(fds, peerFd >= 0 ? 2 : 1, timeoutMs);
        while (n < 0 && errno == EINTR);
        peerLeft = peerFd >= 0 && (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR));
        std::lock_guard lock(mutex_);
        // The descriptor leaves the list before it is closed, or wakeAll could write to an
        // unrelated file that reused its number.
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), wake));
    }
    close(wake);
    std::lock_guard lock(mutex_);
    if (stopped_ || peerLeft)
        return false;
    for (const LiveEvent& event : events_)
        if (event.id > after)
            events.push_back(event);
    return true;
}

void EventHub::stop()
{
    std::lock_guard lock(mutex_);
    stopped_ = true;
    wakeAll();
}

void EventHub::wakeAll()
{
    uint64_t one = 1;
    for (int fd : waiters_)
        [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

} // namespace simdev
