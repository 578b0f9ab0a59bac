// The hide and apply commands: every registered filter view out of sight,
// or back in front with the drawing just loaded. Neither adds nor removes
// registry entries.
#include "FilterModule.h"
#include "FilterState.h"
#include "InkwispMessage.h"

#include <CoreFoundation/CFString.h>

using namespace inkwisp;

void hideSurface(CFNotificationCenterRef, void*, CFNotificationName, const void*, CFDictionaryRef)
{
    // A snapshot, so the walk is not disturbed by what it changes. Each view
    // stays registered (and held) while it is detached.
    CFArrayRef views = registryViews(filterState.registry);
    for (CFIndex i = 0, count = CFArrayGetCount(views); i < count; ++i) {
        const void* view = CFArrayGetValueAtIndex(views, i);
        msg<void>(msg<id>(view, "layer"_sel), "setZPosition:"_sel, kHideZPosition);
        msg<void>(view, "setHidden:"_sel, YES);
        msg<void>(view, "removeFromSuperview"_sel);
    }
}

void applyEffect(CFNotificationCenterRef, void*, CFNotificationName, const void*, CFDictionaryRef)
{
    loadSettings();
    if (!filterState.enabled) {
        hideSurface(nullptr, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    NSLog(CFSTR("inkwisp on apply effect"));

    // `enabled` is true, so patternColor holds the colour this load made.
    CFArrayRef windows = registryWindows(filterState.registry);
    for (CFIndex i = 0, count = CFArrayGetCount(windows); i < count; ++i) {
        const void* window = CFArrayGetValueAtIndex(windows, i);
        const void* view = registryView(filterState.registry, window);
        // A view still in its window stays where it is among the subviews.
        if (msg<id>(view, "superview"_sel) == nil)
            msg<void>(window, "addSubview:"_sel, view);
        msg<void>(view, "setHidden:"_sel, NO);
        showInFront(view);
    }
}
