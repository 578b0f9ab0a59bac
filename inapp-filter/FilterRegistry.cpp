#include "FilterRegistry.h"
#include "InkwispMessage.h"

using namespace inkwisp;

FilterRegistry createFilterRegistry()
{
    // No key callbacks: windows by identity and not retained. Values are
    // retained while stored and released when removed or replaced.
    return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, nullptr, &kCFTypeDictionaryValueCallBacks);
}

CFArrayRef registryViews(FilterRegistry registry) { return msg<CFArrayRef>(registry, "allValues"_sel); }

CFArrayRef registryWindows(FilterRegistry registry) { return msg<CFArrayRef>(registry, "allKeys"_sel); }

const void* registryView(FilterRegistry registry, const void* window) { return CFDictionaryGetValue(registry, window); }
