// The in-app module's one process-wide record.
//
// A plain aggregate with static storage: every flag is false and every
// reference empty before any code of the module runs, and nothing in it is
// torn down at exit. Only the main thread touches it, so nothing locks it.
//
// Invariants: outside a running loadSettings, `enabled` implies that
// `patternColor` holds a colour (not the converse: a colour from an earlier
// load may stay while `enabled` is false, and is then never shown).
// `enabled` and `patternColor` change only in loadSettings; every other field
// is written once by the start-up and kept for the life of the process.
#pragma once

#include "FilterRegistry.h"

#include <CoreFoundation/CFArray.h>
#include <objc/runtime.h>

#include <type_traits>

struct FilterState {
    // This process is excluded; the module does nothing in it.
    bool disabled;
    // The effect is on: the settings say enabled and a colour was made.
    bool enabled;
    // This app's bundle identifier; one reference, never released.
    CFStringRef bundleIdentifier;
    // The window methods' implementations in force before the replacements
    // were installed, typed as the methods are; each replacement calls its
    // own.
    void (*savedCommonInitAttachedWindow)(id window, SEL cmd, BOOL attached, id debugName, id scene);
    void (*savedCommonInit)(id window, SEL cmd);
    void (*savedDealloc)(id window, SEL cmd);
    // Fragments of window class names that get no filter view; one
    // reference, never released.
    CFArrayRef excludedWindowClassFragments;
    // Window to filter view; owned by the record, never released.
    FilterRegistry registry;
    // The drawing as a tiled colour (a UIColor); one reference, released
    // only by loadSettings. Views that show it hold references of their own.
    id patternColor;
};

static_assert(std::is_aggregate_v<FilterState> && std::is_trivial_v<FilterState>);

extern FilterState filterState;
