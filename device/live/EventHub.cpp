#include "EventHub.h"

#include <chrono>

namespace simdev {

void EventHub::publish(std::string name, std::string data)
{
    {
        std::lock_guard lock(mutex_);
        events_.push_back({ nextId_++, std::move(name), std::move(data) });
        while (events_.size() > EventHubKept)
            events_.pop_front();
    }
    changed_.notify_all();
}

uint64_t EventHub::latest() const
{
    std::lock_guard lock(mutex_);
    return nextId_ - 1;
}

bool EventHub::waitAfter(uint64_t after, int timeoutMs, std::vector<LiveEvent>& events)
{
    events.clear();
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return stopped_ || nextId_ - 1 > after; });
    if (stopped_)
        return false;
    for (const LiveEvent& event : events_)
        if (event.id > after)
            events.push_back(event);
    return true;
}

void EventHub::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

} // namespace simdev
