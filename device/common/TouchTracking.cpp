/*
 * Reduces touch phases to one down flag and switches the main run loop's mode when it changes.
 */
#include "TouchTracking.h"

#include <CoreFoundation/CFHost_np.h>

namespace simdev {

void TouchTracking::follow(const std::vector<std::string>& words)
{
    for (size_t i = 0; i < words.size(); i += 3) {
        const std::string& phase = words[i];
        if (phase == "began")
            setDown(true);
        else if (phase == "ended" || phase == "cancelled")
            setDown(false);
    }
}

void TouchTracking::cancel() { setDown(false); }

void TouchTracking::setDown(bool down)
{
    // Only a change gets through, which keeps pushes and pops paired: a repeated "began" pushes
    // nothing more.
    if (down == down_)
        return;
    down_ = down;
    if (down)
        cf::RunLoop::main().pushMode(cf::RunLoopMode::Tracking);
    else
        cf::RunLoop::main().popMode();
}

} // namespace simdev
