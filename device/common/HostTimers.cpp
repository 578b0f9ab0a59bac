#include "HostTimers.h"

#include <CoreFoundation/CFHost_np.h>

namespace simdev {

namespace {

// Main thread only, as the run loop is.
size_t hostTimers = 0;

} // namespace

void addHostTimer(double delay, std::function<void()> callback)
{
    ++hostTimers;
    cf::RunLoop::main().addTimer(delay, [callback = std::move(callback)] {
        --hostTimers;
        callback();
    });
}

size_t delayedCallsPending()
{
    size_t all = cf::RunLoop::main().pendingTimers();
    return all > hostTimers ? all - hostTimers : 0;
}

} // namespace simdev
