// The benchmark's way into the in-app module's loader: sets the record's
// bundle identifier once, runs loadSettings, and says whether it made a
// colour (releasing it, so every run loads afresh).
#include "FilterModule.h"
#include "FilterState.h"
#include "InkwispMessage.h"

#include <CoreFoundation/CFString.h>

using namespace inkwisp;

extern "C" bool inkwispBenchLoadSettings(const char* bundleIdentifier)
{
    if (filterState.bundleIdentifier == nullptr)
        filterState.bundleIdentifier = CFStringCreateWithCString(nullptr, bundleIdentifier, kCFStringEncodingUTF8);
    loadSettings();
    bool made = filterState.enabled && filterState.patternColor != nil;
    if (filterState.patternColor != nil) {
        msg<void>(filterState.patternColor, "release"_sel);
        filterState.patternColor = nil;
    }
    return made;
}
