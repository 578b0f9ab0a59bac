// The hide and apply commands: every registered filter view out of sight,
// or back in front with the drawing just loaded. Neither adds nor removes
// registry entries.
#include "FilterModule.h"
#include "FilterState.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>

void hideSurface(CFNotificationCenterRef, void*, CFStringRef, const void*, CFDictionaryRef)
{
    // A snapshot, so the walk is not disturbed by what it changes. Each view
    // stays registered (and held) while it is detached.
    for (id entry : *static_cast<NSArray*>(objc_send<id>(filterState.registry, "allValues"_sel))) {
        auto* view = static_cast<UIView*>(entry);
        view->layer()->setZPosition(kHideZPosition);
        view->setHidden(YES);
        view->removeFromSuperview();
    }
}

void applyEffect(CFNotificationCenterRef, void*, CFStringRef, const void*, CFDictionaryRef)
{
    loadSettings();
    if (!filterState.enabled) {
        hideSurface(nullptr, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    NSLog(CFSTR("inkwisp on apply effect"));

    // `enabled` is true, so patternColor holds the colour this load made.
    for (id window : *static_cast<NSArray*>(objc_send<id>(filterState.registry, "allKeys"_sel))) {
        auto* view = static_cast<UIView*>(const_cast<void*>(CFDictionaryGetValue(filterState.registry, window)));
        // A view still in its window stays where it is among the subviews.
        if (view->superview() == nil)
            static_cast<UIWindow*>(window)->addSubview(view);
        view->setHidden(NO);
        view->setBackgroundColor(filterState.patternColor);
        view->layer()->setZPosition(kShowZPosition);
    }
}
