// HostTimers: the timers a device host sets for its own housekeeping
// (request deadlines, dropping idle control clients), told apart from the
// delayed calls of the code it runs (the platform's delayed performs, the
// plug-ins'), so that a settle waits for the second kind only.
//
// Invariant: every host timer is counted from when it is added until it
// fires; the run loop never cancels a timer, so the count is exact.
#pragma once

#include <cstddef>
#include <functional>

namespace simdev {

// Runs `callback` once on the main run loop after `delay` seconds, as a
// host timer.
void addHostTimer(double delay, std::function<void()> callback);

// The timers on the main run loop that are not host timers: delayed calls
// still to come in this process.
size_t delayedCallsPending();

} // namespace simdev
