#include "FilterRegistry.h"

FilterRegistry createFilterRegistry()
{
    // No key callbacks: windows by identity and not retained. Values are
    // retained while stored and released when removed or replaced.
    return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, nullptr, &kCFTypeDictionaryValueCallBacks);
}
