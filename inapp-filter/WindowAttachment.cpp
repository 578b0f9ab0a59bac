// Window filter attachment: the attach method's body and the three window
// method replacements that run it and keep the registry in step with the
// windows alive.
#include "FilterModule.h"
#include "FilterState.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Foundation.h>
#include <QuartzCore/CAFilter.h>
#include <UIKit/UIKit.h>

namespace {

// The flexible-width and flexible-height flags: the view follows its
// window's size while it is in the window.
constexpr UIViewAutoresizing kFillWindow = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;

bool isExcludedWindowClass(NSString* className)
{
    for (id fragment : *filterState.excludedWindowClassFragments) {
        NSRange found = className->rangeOfString_options(static_cast<NSString*>(fragment), NSCaseInsensitiveSearch);
        if (found.location != NSNotFound)
            return true;
    }
    return false;
}

} // namespace

void tryAttachFilter(id receiver, SEL)
{
    if (filterState.disabled)
        return;
    auto* window = static_cast<UIWindow*>(receiver);

    // Only the window's own class name counts, not its superclasses'.
    NSString* className = toNS(NSStringFromClass(objc_send<Class>(window, "class"_sel)));
    if (isExcludedWindowClass(className))
        return;

    // The registry is never given an empty view.
    UIView* view = UIView::alloc()->initWithFrame(window->bounds());
    if (view == nil)
        return;
    view->setAutoresizingMask(kFillWindow);
    view->setUserInteractionEnabled(NO);

    // Looked up on every attach; without the class the layer gets no filter.
    Class filterClass = NSClassFromString(NSSTR("CAFilter"));
    auto* filter = objc_send<CAFilter*>(filterClass, "filterWithType:"_sel, NSSTR("multiply"));
    view->layer()->setCompositingFilter(filter);

    if (filterState.enabled) {
        window->addSubview(view);
        if (filterState.patternColor != nil) {
            view->setBackgroundColor(filterState.patternColor);
            view->layer()->setZPosition(kShowZPosition);
        }
    } else {
        view->setHidden(YES);
    }

    // A window attached again would otherwise keep its earlier view in
    // front, out of reach of hide and apply; it leaves the window before
    // the registry lets go of it.
    auto* earlier = static_cast<UIView*>(const_cast<void*>(CFDictionaryGetValue(filterState.registry, window)));
    if (earlier != nil)
        earlier->removeFromSuperview();

    CFDictionarySetValue(filterState.registry, window, view);
    view->release();
}

void replacementCommonInitAttachedWindow(id window, SEL cmd, id attachedWindow, id debugName, id scene)
{
    reinterpret_cast<void (*)(id, SEL, id, id, id)>(filterState.savedCommonInitAttachedWindow)(
        window, cmd, attachedWindow, debugName, scene);
    objc_send<void>(window, "inkwispMethodKnownAsTryAttachFilter"_sel);
}

void replacementCommonInit(id window, SEL cmd)
{
    reinterpret_cast<void (*)(id, SEL)>(filterState.savedCommonInit)(window, cmd);
    objc_send<void>(window, "inkwispMethodKnownAsTryAttachFilter"_sel);
}

void replacementDealloc(id window, SEL cmd)
{
    // The entry goes first, so the registry never names a window that is
    // being torn down; the saved teardown runs last.
    CFDictionaryRemoveValue(filterState.registry, window);
    reinterpret_cast<void (*)(id, SEL)>(filterState.savedDealloc)(window, cmd);
}
