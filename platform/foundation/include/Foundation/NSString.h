// NSString: immutable UTF-8 text. Lengths and ranges count bytes.
#pragma once

#include <objc/NSObject.h>

#include <cstdint>
#include <string>
#include <string_view>

using NSUInteger = uint64_t;
using NSInteger = int64_t;

struct NSRange {
    NSUInteger location;
    NSUInteger length;
};

// The location of a range that found nothing.
inline constexpr NSUInteger NSNotFound = static_cast<NSUInteger>(INT64_MAX);

enum : NSUInteger {
    NSCaseInsensitiveSearch = 1,
};

class NSString : public NSObject {
    OBJC_INTERFACE(NSString)
public:
    // Autoreleased; nil for a null pointer.
    static NSString* stringWithUTF8String(const char* text);
    static NSString* stringWithStdString(std::string_view text);
    // Owned by the caller (count one).
    NSString* initWithStdString(std::string_view text);

    const char* UTF8String() const { return text_.c_str(); }
    const std::string& str() const { return text_; }
    NSUInteger length() const { return text_.size(); }

    // Autoreleased results.
    NSString* stringByAppendingString(const NSString* other) const;
    // Appends `component` as one path component: exactly one '/' between.
    NSString* stringByAppendingPathComponent(const NSString* component) const;
    NSString* lastPathComponent() const;

    // Finds `needle`; with NSCaseInsensitiveSearch letter case (ASCII) is
    // ignored. {NSNotFound, 0} when absent or when `needle` is nil or empty.
    NSRange rangeOfString_options(const NSString* needle, NSUInteger options) const;
    bool isEqualToString(const NSString* other) const;
    bool hasPrefix(const NSString* prefix) const;

    // Leading white space skipped; true when the text then starts with
    // Y, y, T, t or a digit 1-9.
    bool boolValue() const;
    double doubleValue() const;
    NSInteger integerValue() const;

private:
    std::string text_;
};

// An immortal string for a literal, the same object for the same text:
// the platform's @"...".
NSString* NSSTR(const char* literal);
