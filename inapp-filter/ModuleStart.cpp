// The start-up: runs once when the library is loaded, decides whether the
// module acts in this process, and if so installs the window methods, the
// registry, the first settings and the two command observers.
#include "FilterModule.h"
#include "FilterState.h"
#include "InkwispConstants.h"
#include "InkwispHook.h"
#include "InkwispMessage.h"

#include <CoreFoundation/CFString.h>

using namespace inkwisp;

namespace {

// A new list of literal strings, owned by the caller.
template <CFIndex N> CFArrayRef createFragmentList(const void* (&fragments)[N])
{
    return CFArrayCreate(kCFAllocatorDefault, fragments, N, &kCFTypeArrayCallBacks);
}

// The gate: a process without a display name, or whose display name holds
// one of these fragments in any letter case, stays untouched. A display
// name that is not text counts as none.
bool isExcludedProcess(id info)
{
    id displayName = msg<id>(info, "objectForKey:"_sel, CFSTR("CFBundleDisplayName"));
    if (!msg<BOOL>(displayName, "isKindOfClass:"_sel, cls("NSString")))
        return true;
    const void* fragments[] = { CFSTR("AccessibilityUIServer"), CFSTR("inkwisppanel") };
    CFArrayRef excludedDisplayNameFragments = createFragmentList(fragments);
    bool excluded = containsAnyFragment(reinterpret_cast<CFStringRef>(displayName), excludedDisplayNameFragments);
    CFRelease(excludedDisplayNameFragments);
    return excluded;
}

void installWindowMethods()
{
    Class windowClass = cls("UIWindow");
    addMethod(windowClass, "inkwispMethodKnownAsTryAttachFilter"_sel, &tryAttachFilter);
    hookMessage(windowClass, "_commonInitAttachedWindow:debugName:scene:"_sel, &replacementCommonInitAttachedWindow,
                &filterState.savedCommonInitAttachedWindow);
    hookMessage(windowClass, "_commonInit"_sel, &replacementCommonInit, &filterState.savedCommonInit);
    hookMessage(windowClass, "dealloc"_sel, &replacementDealloc, &filterState.savedDealloc);
}

void observeCommands(CFStringRef identifier)
{
    // Both names are built before either is registered; the center keeps
    // its own copies, so they end with the start-up's scope.
    CFStringRef hideName = msg<CFStringRef>(identifier, "stringByAppendingString:"_sel, CFSTR(INKWISPPANELHIDEAPPEND));
    CFStringRef applyName
        = msg<CFStringRef>(identifier, "stringByAppendingString:"_sel, CFSTR(INKWISPPANELAPPLYAPPEND));
    CFNotificationCenterRef center = CFNotificationCenterGetDarwinNotifyCenter();
    CFNotificationCenterAddObserver(center, nullptr, &hideSurface, hideName, nullptr,
                                    CFNotificationSuspensionBehaviorCoalesce);
    CFNotificationCenterAddObserver(center, nullptr, &applyEffect, applyName, nullptr,
                                    CFNotificationSuspensionBehaviorCoalesce);
}

// Run by the library loader once, on the main thread, before anything else
// of the module. Windows that already exist are left as they are.
__attribute__((constructor)) void startModule()
{
    id pool = msg<id>(msg<id>(cls("NSAutoreleasePool"), "alloc"_sel), "init"_sel);

    id bundle = msg<id>(cls("NSBundle"), "mainBundle"_sel);
    id info = msg<id>(bundle, "infoDictionary"_sel);
    CFStringRef identifier = msg<CFStringRef>(bundle, "bundleIdentifier"_sel);
    // Kept in every process, excluded or not.
    filterState.bundleIdentifier = identifier != nullptr ? static_cast<CFStringRef>(CFRetain(identifier)) : nullptr;

    if (isExcludedProcess(info)) {
        filterState.disabled = true;
        msg<void>(pool, "drain"_sel);
        return;
    }

    installWindowMethods();
    const void* windowFragments[]
        = { CFSTR("statusbar"), CFSTR("UITexteffects"), CFSTR("bulletin"), CFSTR("notif"), CFSTR("alert") };
    filterState.excludedWindowClassFragments = createFragmentList(windowFragments);
    filterState.registry = createFilterRegistry();
    loadSettings();
    if (filterState.bundleIdentifier != nullptr)
        observeCommands(filterState.bundleIdentifier);

    msg<void>(pool, "drain"_sel);
}

} // namespace
