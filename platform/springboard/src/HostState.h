// What the host set up, shared by the classes of this library.
#pragma once

#include <SpringBoard/SpringBoardHost_np.h>

namespace springboard {

struct HostState {
    bool setUp = false;
    Delegate delegate;
    Offer offer;
};

HostState& hostState();

// What the library sets in its application object.
struct HostAccess {
    // The application object holds `app` as the front-most; nil for none.
    static void setFrontMost(SBApplication* app);
};

} // namespace springboard
