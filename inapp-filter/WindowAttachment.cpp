// Window filter attachment: the attach method's body and the three window
// method replacements that run it and keep the registry in step with the
// windows alive.
#include "FilterModule.h"
#include "FilterState.h"
#include "InkwispMessage.h"

#include <CoreFoundation/CFString.h>
#include <CoreGraphics/CGGeometry.h>

using namespace inkwisp;

namespace {

// The flexible-width (2) and flexible-height (16) flags: the view follows
// its window's size while it is in the window.
constexpr unsigned long kFillWindow = 2 | 16;

} // namespace

void tryAttachFilter(id window, SEL)
{
    if (filterState.disabled)
        return;

    // Only the window's own class name counts, not its superclasses'.
    CFStringRef className = NSStringFromClass(msg<Class>(window, sel("class")));
    if (containsAnyFragment(className, filterState.excludedWindowClassFragments))
        return;

    // The registry is never given an empty view.
    CGRect bounds = msg<CGRect>(window, sel("bounds"));
    id view = msg<id>(msg<id>(cls("UIView"), sel("alloc")), sel("initWithFrame:"), bounds);
    if (view == nil)
        return;
    msg<void>(view, sel("setAutoresizingMask:"), kFillWindow);
    msg<void>(view, sel("setUserInteractionEnabled:"), NO);

    // Looked up on every attach; without the class the layer gets no filter.
    id filter = msg<id>(NSClassFromString(CFSTR("CAFilter")), sel("filterWithType:"), CFSTR("multiply"));
    id layer = msg<id>(view, sel("layer"));
    msg<void>(layer, sel("setCompositingFilter:"), filter);

    if (filterState.enabled) {
        msg<void>(window, sel("addSubview:"), view);
        if (filterState.patternColor != nil) {
            msg<void>(view, sel("setBackgroundColor:"), filterState.patternColor);
            msg<void>(layer, sel("setZPosition:"), kShowZPosition);
        }
    } else {
        msg<void>(view, sel("setHidden:"), YES);
    }

    // A window attached again would otherwise keep its earlier view in
    // front, out of reach of hide and apply; it leaves the window before
    // the registry lets go of it.
    msg<void>(CFDictionaryGetValue(filterState.registry, window), sel("removeFromSuperview"));

    CFDictionarySetValue(filterState.registry, window, view);
    msg<void>(view, sel("release"));
}

void replacementCommonInitAttachedWindow(id window, SEL cmd, BOOL attached, id debugName, id scene)
{
    reinterpret_cast<void (*)(id, SEL, BOOL, id, id)>(filterState.savedCommonInitAttachedWindow)(
        window, cmd, attached, debugName, scene);
    msg<void>(window, sel("inkwispMethodKnownAsTryAttachFilter"));
}

void replacementCommonInit(id window, SEL cmd)
{
    reinterpret_cast<void (*)(id, SEL)>(filterState.savedCommonInit)(window, cmd);
    msg<void>(window, sel("inkwispMethodKnownAsTryAttachFilter"));
}

void replacementDealloc(id window, SEL cmd)
{
    // The entry goes first, so the registry never names a window that is
    // being torn down; the saved teardown runs last.
    CFDictionaryRemoveValue(filterState.registry, window);
    reinterpret_cast<void (*)(id, SEL)>(filterState.savedDealloc)(window, cmd);
}
