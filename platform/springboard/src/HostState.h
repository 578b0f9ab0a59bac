// What the host set up, shared by the classes of this library.
#pragma once

#include <SpringBoard/SpringBoardHost.h>

namespace springboard {

struct HostState {
    bool setUp = false;
    Delegate delegate;
    Offer offer;
};

HostState& hostState();

} // namespace springboard
