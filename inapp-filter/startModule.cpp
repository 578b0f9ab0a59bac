// The start-up: runs once when the library is loaded, decides whether the
// module acts in this process, and if so installs the window methods, the
// registry, the first settings and the two command observers.
#include "FilterModule.h"
#include "FilterState.h"
#include "inkwisp_constants.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>
#include <substrate.h>

namespace {

// The gate: a process without a display name, or whose display name holds
// one of these fragments in any letter case, stays untouched. A display
// name that is not text counts as none.
bool isExcludedProcess(NSDictionary* info)
{
    id entry = info != nil ? info->objectForKey(NSSTR("CFBundleDisplayName")) : nil;
    if (entry == nil || !static_cast<NSObject*>(entry)->isKindOfClass(NSString::class_()))
        return true;
    auto* displayName = static_cast<NSString*>(entry);
    NSArray* excludedDisplayNameFragments
        = NSArray::arrayWithObjects({ NSSTR("AccessibilityUIServer"), NSSTR("inkwisppanel") });
    for (id fragment : *excludedDisplayNameFragments) {
        NSRange found = displayName->rangeOfString_options(static_cast<NSString*>(fragment), NSCaseInsensitiveSearch);
        if (found.location != NSNotFound)
            return true;
    }
    return false;
}

void installWindowMethods()
{
    Class windowClass = objc_getClass("UIWindow");
    class_addMethod(windowClass, "inkwispMethodKnownAsTryAttachFilter"_sel, imp_cast(&tryAttachFilter), "v@:");
    MSHookMessageEx(windowClass, "_commonInitAttachedWindow:debugName:scene:"_sel,
                    imp_cast(&replacementCommonInitAttachedWindow), &filterState.savedCommonInitAttachedWindow);
    MSHookMessageEx(windowClass, "_commonInit"_sel, imp_cast(&replacementCommonInit), &filterState.savedCommonInit);
    MSHookMessageEx(windowClass, "dealloc"_sel, imp_cast(&replacementDealloc), &filterState.savedDealloc);
}

void observeCommands(NSString* identifier)
{
    // Both names are built before either is registered; the center keeps
    // its own copies, so they end with the start-up's scope.
    NSString* hideName = identifier->stringByAppendingString(NSSTR(inkwisppanelhideappend));
    NSString* applyName = identifier->stringByAppendingString(NSSTR(inkwisppanelapplyappend));
    CFNotificationCenterAddObserver(CFNotificationCenterGetDarwinNotifyCenter(), nullptr, &hideSurface, hideName,
                                    nullptr, CFNotificationSuspensionBehaviorCoalesce);
    CFNotificationCenterAddObserver(CFNotificationCenterGetDarwinNotifyCenter(), nullptr, &applyEffect, applyName,
                                    nullptr, CFNotificationSuspensionBehaviorCoalesce);
}

// Run by the library loader once, on the main thread, before anything else
// of the module. Windows that already exist are left as they are.
__attribute__((constructor)) void startModule()
{
    NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();

    NSBundle* bundle = NSBundle::mainBundle();
    NSDictionary* info = bundle->infoDictionary();
    NSString* identifier = bundle->bundleIdentifier();
    // Kept in every process, excluded or not.
    filterState.bundleIdentifier = static_cast<NSString*>(objc_retain(identifier));

    if (isExcludedProcess(info)) {
        filterState.disabled = true;
        pool->drain();
        return;
    }

    installWindowMethods();
    filterState.excludedWindowClassFragments = static_cast<NSArray*>(objc_retain(NSArray::arrayWithObjects(
        { NSSTR("statusbar"), NSSTR("UITexteffects"), NSSTR("bulletin"), NSSTR("notif"), NSSTR("alert") })));
    filterState.registry = createFilterRegistry();
    loadSettings();
    if (filterState.bundleIdentifier != nil)
        observeCommands(filterState.bundleIdentifier);

    pool->drain();
}

} // namespace
