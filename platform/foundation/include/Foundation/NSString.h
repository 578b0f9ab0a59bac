// NSString: immutable text, stored as UTF-8. Lengths and ranges count
// UTF-16 code units, as on the phone (CFString_np.h).
//
// NSString is the runtime class of Core Foundation's strings: this C++
// class derives from their storage (CFString_np.h) without adding data, so
// every CFStringRef is an NSString and an NSString* converts to a
// CFStringRef by itself. toNS/toCF name the bridge both ways.
#pragma once

#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFString_np.h>

#include <objc/NSObject.h>

#include <cstdint>
#include <string>
#include <string_view>

using NSUInteger = uint64_t;
using NSInteger = int64_t;

// 16 bytes, so a method returning it returns it in registers.
struct NSRange {
    NSUInteger location;
    NSUInteger length;
};

// The location of a range that found nothing.
inline constexpr NSUInteger NSNotFound = static_cast<NSUInteger>(INT64_MAX);

enum : NSUInteger {
    NSCaseInsensitiveSearch = 1,
};

class NSString : public __CFString {
    OBJC_INTERFACE(NSString)
public:
    // Autoreleased; nil for a null pointer.
    static NSString* stringWithUTF8String(const char* text);
    static NSString* stringWithStdString(std::string_view text);
    // Owned by the caller (count one).
    NSString* initWithStdString(std::string_view text);

    // Autoreleased results.
    NSString* stringByAppendingString(const NSString* other) const;
    // Appends `component` as one path component: exactly one '/' between.
    NSString* stringByAppendingPathComponent(const NSString* component) const;
    NSString* lastPathComponent() const;

    // Finds `needle`, in UTF-16 code units; with NSCaseInsensitiveSearch
    // the letter case of A-Z is ignored. {NSNotFound, 0} when absent or when `needle` is nil or empty.
    NSRange rangeOfString_options(const NSString* needle, NSUInteger options) const;
    bool isEqualToString(const NSString* other) const;
    bool hasPrefix(const NSString* prefix) const;

    // Leading white space skipped; true when the text then starts with
    // Y, y, T, t or a digit 1-9.
    bool boolValue() const;
    double doubleValue() const;
    NSInteger integerValue() const;
};

static_assert(sizeof(NSString) == sizeof(__CFString), "NSString adds no data to Core Foundation's strings");

// The bridge between the two names of one object; null stays null.
inline CFStringRef toCF(const NSString* string) { return string; }
inline NSString* toNS(CFStringRef string) { return static_cast<NSString*>(const_cast<__CFString*>(string)); }

// The constant string for a literal (CFSTR), as an NSString: the
// platform's @"...".
inline NSString* NSSTR(const char* literal) { return toNS(__CFStringMakeConstantString(literal)); }
