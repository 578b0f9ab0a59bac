// The in-app module's operations. All of them run on the main thread and
// work on the one record, filterState.
#pragma once

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFNotificationCenter.h>
#include <objc/runtime.h>

// The show z-position, the largest finite single-precision value, and the
// hide z-position, half of it negated.
inline constexpr double kShowZPosition = 3.4028234663852886e38;
inline constexpr double kHideZPosition = -1.7014117331926443e38;

// Whether a bundle identifier names a file inside the settings folder once
// the suffix is added. One with a '/' or a NUL byte, or "." or "..", would
// reach elsewhere, and an empty one would name files beside the folder;
// such an app is taken to have no settings file.
bool isSettingsName(CFStringRef bundleIdentifier);

// Whether `text` contains one of the strings of `fragments`, ignoring
// letter case.
bool containsAnyFragment(CFStringRef text, CFArrayRef fragments);

// Reads this app's settings file and drawing file into `enabled` and
// `patternColor`.
void loadSettings();

// The body of UIWindow's inkwispMethodKnownAsTryAttachFilter: makes the
// receiving window's filter view and enters it in the registry.
void tryAttachFilter(id window, SEL cmd);

// Shows `view` in front with the drawing: `patternColor` as its background
// and its layer at the show z-position. Attach and apply both end so.
void showInFront(const void* view);

// The replacements of UIWindow's _commonInitAttachedWindow:debugName:scene:,
// _commonInit and dealloc.
void replacementCommonInitAttachedWindow(id window, SEL cmd, BOOL attached, id debugName, id scene);
void replacementCommonInit(id window, SEL cmd);
void replacementDealloc(id window, SEL cmd);

// The handlers of this app's hide and apply notifications; they ignore
// their arguments.
void hideSurface(CFNotificationCenterRef center, void* observer, CFNotificationName name, const void* object,
                 CFDictionaryRef userInfo);
void applyEffect(CFNotificationCenterRef center, void* observer, CFNotificationName name, const void* object,
                 CFDictionaryRef userInfo);
