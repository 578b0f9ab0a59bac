// TouchTracking: while a touch is down on the device's screen, SpringBoard's
// main loop turns in the tracking mode, as UIKit's does while it tracks a
// touch, so default-mode timers (delayed performs) wait until the touch
// ends while sources of the common modes (notifications, the control
// socket, the apps' channels) go on being served.
//
// A touch is down from a stage that begins it until one that ends or
// cancels it. Main thread only, as the run loop is.
#pragma once

#include <string>
#include <vector>

namespace simdev {

class TouchTracking {
public:
    // Follows the phases of one request's stages in order: `words` are
    // PHASE X Y, PHASE X Y, ... (already checked).
    void follow(const std::vector<std::string>& words);
    // The touch is gone without its end (the app it went to left the
    // front): tracking ends, if a touch was down.
    void cancel();
    bool tracking() const { return down_; }

private:
    void setDown(bool down);

    bool down_ = false;
};

} // namespace simdev
