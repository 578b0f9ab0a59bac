// Strings for the Core Foundation tests, made with Core Foundation alone.
#pragma once

#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFString_np.h>

#include <objc/NSObject.h>

#include <string_view>

// A new string of `text`, released when the enclosing autorelease scope
// ends.
inline CFStringRef autoreleasedText(std::string_view text)
{
    CFStringRef s = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                            static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
    objc_autorelease(reinterpret_cast<id>(const_cast<__CFString*>(s)));
    return s;
}

// A new string owned by the caller.
inline CFStringRef ownedText(const char* text)
{
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}
