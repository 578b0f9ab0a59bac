/*
 * Tests run from cheapest to costliest, so a NUL string is built only for identifiers that pass
 * the others.
 */
#include "FilterModule.h"

#include <CoreFoundation/CFString.h>

namespace {

bool contains(CFStringRef text, CFStringRef part) { return CFStringFind(text, part, 0).location != kCFNotFound; }

} // namespace

bool isSettingsName(CFStringRef bundleIdentifier)
{
    // The identifier must not be null; loadSettings returns earlier when there is none.
    if (CFStringGetLength(bundleIdentifier) == 0 || contains(bundleIdentifier, CFSTR("/")))
        return false;
    // Whole strings are compared, so "a..b" passes: dots inside a longer name do not climb
    // folders.
    if (CFEqual(bundleIdentifier, CFSTR(".")) || CFEqual(bundleIdentifier, CFSTR("..")))
        return false;
    // A literal cannot hold a NUL byte, so the one-byte string is made.
    static const UInt8 nulByte[1] = { 0 };
    CFStringRef nul = CFStringCreateWithBytes(kCFAllocatorDefault, nulByte, 1, kCFStringEncodingUTF8, false);
    bool hasNul = nul != nullptr && contains(bundleIdentifier, nul);
    if (nul != nullptr)
        CFRelease(nul);
    return !hasNul;
}
