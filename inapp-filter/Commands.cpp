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
    CFArrayRef views = msg<CFArrayRef>(filterState.registry, sel("allValues"));
    for (CFIndex i = 0, count = CFArrayGetCount(views); i < count; ++i) {
        const void* view = CFArrayGetValueAtIndex(views, i);
        msg<void>(msg<id>(view, sel("layer")), sel("setZPosition:"), kHideZPosition);
        msg<void>(view, sel("setHidden:"), YES);
        msg<void>(view, sel("removeFromSuperview"));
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
    CFArrayRef windows = msg<CFArrayRef>(filterState.registry, sel("allKeys"));
    for (CFIndex i = 0, count = CFArrayGetCount(windows); i < count; ++i) {
        const void* window = CFArrayGetValueAtIndex(windows, i);
        const void* view = CFDictionaryGetValue(filterState.registry, window);
        // A view still in its window stays where it is among the subviews.
        if (msg<id>(view, sel("superview")) == nil)
            msg<void>(window, sel("addSubview:"), view);
        msg<void>(view, sel("setHidden:"), NO);
        msg<void>(view, sel("setBackgroundColor:"), filterState.patternColor);
        msg<void>(msg<id>(view, sel("layer")), sel("setZPosition:"), kShowZPosition);
    }
}
