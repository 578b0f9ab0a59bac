// The trigger module's one process-wide record.
//
// A plain aggregate with static storage: all zero when the library is
// loaded, never torn down. Only the main thread touches it, so nothing
// locks it.
//
// Invariants: the flags give three states, idle (both false), armed
// (waitingForHide) and in capture (capturing, only while
// captureAndOpenPanel runs); both are never true at once. The record holds
// its own copy of targetBundleIdentifier and owns lastScreenshot;
// pasteboard is the shared general pasteboard, which the record neither
// owns nor releases.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <objc/objc.h>

#include <type_traits>

struct TriggerState {
    bool waitingForHide;
    bool capturing;
    CFStringRef targetBundleIdentifier;
    // A UIImage.
    id lastScreenshot;
    // A UIPasteboard.
    id pasteboard;
};

static_assert(std::is_aggregate_v<TriggerState> && std::is_trivial_v<TriggerState>);

extern TriggerState triggerState;
