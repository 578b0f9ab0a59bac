// The map from each window to its filter view.
//
// Keys are windows, compared and hashed by identity and never held, so the
// registry keeps no window alive; an entry leaves only when its window is
// destroyed. Values are filter views, never empty, each held once by the
// registry while its entry stands. At most one entry per window; setting it
// again releases the earlier view. Entries have no order.
#pragma once

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFDictionary.h>

using FilterRegistry = CFMutableDictionaryRef;

// A new, empty registry with no size limit, owned by the caller.
FilterRegistry createFilterRegistry();

// What the registry holds, read only through these. The two lists are
// snapshots, new autoreleased arrays, so a walk over one is not disturbed
// by what it changes; a window's view passes no reference to the caller
// and is nil when the window has no entry.
CFArrayRef registryViews(FilterRegistry registry);
CFArrayRef registryWindows(FilterRegistry registry);
const void* registryView(FilterRegistry registry, const void* window);
