/*
 * Tries fragments in list order and stops at the first match, so an empty list gives false.
 */
#include "FilterModule.h"

#include <CoreFoundation/CFString.h>

bool containsAnyFragment(CFStringRef text, CFArrayRef fragments)
{
    for (CFIndex i = 0, count = CFArrayGetCount(fragments); i < count; ++i) {
        auto fragment = static_cast<CFStringRef>(CFArrayGetValueAtIndex(fragments, i));
        // "UIStatusBarWindow" matches "statusbar" at index 2.
        if (CFStringFind(text, fragment, kCFCompareCaseInsensitive).location != kCFNotFound)
            return true;
    }
    return false;
}
