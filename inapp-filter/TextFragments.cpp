#include "FilterModule.h"

#include "InkwispMessage.h"

using namespace inkwisp;

bool containsAnyFragment(CFStringRef text, CFArrayRef fragments)
{
    for (CFIndex i = 0, count = CFArrayGetCount(fragments); i < count; ++i) {
        const void* fragment = CFArrayGetValueAtIndex(fragments, i);
        Range found = msg<Range>(text, sel("rangeOfString:options:"), fragment, kCaseInsensitiveSearch);
        if (found.location != kNotFound)
            return true;
    }
    return false;
}
