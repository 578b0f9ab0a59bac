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
    CFStringRef className = NSStringFromClass(msg<Class>(window, "class"_sel));
    if (containsAnyFragment(className, filterState.excludedWindowClassFragments))
        return;

    // The registry is never given an empty view.
    CGRect bounds = msg<CGRect>(window, "bounds"_sel);
    id view = msg<id>(msg<id>(cls("UIView"), "alloc"_sel), "initWithFrame:"_sel, bounds);
    if (view == nil)
        return;
    msg<void>(view, "setAutoresizingMask:"_sel, kFillWindow);
    msg<void>(view, "setUserInteractionEnabled:"_sel, NO);

    // Looked up on every attach; without the class the layer gets no filter.
    id filter = msg<id>(NSClassFromString(CFSTR("CAFilter")), "filterWithType:"_sel, CFSTR("multiply"));
    id layer = msg<id>(view, "layer"_sel);
    msg<void>(layer, "setCompositingFilter:"_sel, filter);

    if (filterState.enabled) {
        msg<void>(window, "addSubview:"_sel, view);
        if (filterState.patternColor != nil)
            showInFront(view);
    } else {
        msg<void>(view, "setHidden:"_sel, YES);
    }

    // A window attached again would otherwise keep its earlier view in
    // front, out of reach of hide and apply; it leaves the window before
    // the registry lets go of it.
    msg<void>(registryView(filterState.registry, window), "removeFromSuperview"_sel);

    CFDictionarySetValue(filterState.registry, window, view);
    msg<void>(view, "release"_sel);
}

void showInFront(const void* view)
{
    msg<void>(view, "setBackgroundColor:"_sel, filterState.patternColor);
    msg<void>(msg<id>(view, "layer"_sel), "setZPosition:"_sel, kShowZPosition);
}

void replacementCommonInitAttachedWindow(id window, SEL cmd, BOOL attached, id debugName, id scene)
{
    filterState.savedCommonInitAttachedWindow(window, cmd, attached, debugName, scene);
    msg<void>(window, "inkwispMethodKnownAsTryAttachFilter"_sel);
}

void replacementCommonInit(id window, SEL cmd)
{
    filterState.savedCommonInit(window, cmd);
    msg<void>(window, "inkwispMethodKnownAsTryAttachFilter"_sel);
}

void replacementDealloc(id window, SEL cmd)
{
    // The entry goes first, so the registry never names a window that is
    // being torn down; the saved teardown runs last.
    CFDictionaryRemoveValue(filterState.registry, window);
    filterState.savedDealloc(window, cmd);
}
