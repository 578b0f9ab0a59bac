// The object behind every CFStringRef, for the platform's own C++.
//
// A string is a runtime object of the class registered as "NSString", so a
// CFStringRef can be sent messages and Foundation's NSString, which derives
// from this storage without adding data, can be passed wherever a
// CFStringRef is asked for. The text is UTF-8 and never changes after the
// string is made; lengths and locations count bytes.
#pragma once

#include <CoreFoundation/CFString.h>

#include <objc/NSObject.h>

#include <cstdint>
#include <string>
#include <string_view>

struct __CFString : public NSObject {
public:
    // The runtime class of every string. Core Foundation gives it isEqual:
    // (equal text) and hash; Foundation adds the rest of NSString's methods.
    static Class class_();
    // A new string owned by the caller (count one).
    static __CFString* create(std::string_view text);

    const std::string& str() const { return text_; }
    const char* UTF8String() const { return text_.c_str(); }
    uint64_t length() const { return text_.size(); }

    // The first occurrence of `needle` as {byte location, byte length};
    // with `caseInsensitive` ASCII letter case is ignored. {kCFNotFound, 0}
    // when absent or when `needle` is empty.
    CFRange find(std::string_view needle, bool caseInsensitive) const;

protected:
    __CFString() = default;
    ~__CFString() = default;
    template <typename>
    friend struct ::ObjcCxxStorage;

    std::string text_;
};

