// The object behind every CFStringRef, for the platform's own C++.
//
// A string is a runtime object of the class registered as "NSString", so a
// CFStringRef can be sent messages and Foundation's NSString, which derives
// from this storage without adding data, can be passed wherever a
// CFStringRef is asked for. The text is stored as UTF-8 and never changes
// after the string is made. Lengths and locations count UTF-16 code units,
// as on the phone: a character outside the Basic Multilingual Plane (an
// emoji, say) counts two. A byte that is not part of well-formed UTF-8
// counts as one unit.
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
    // UTF-16 code units.
    uint64_t length() const;
    // Bytes of the UTF-8 text, for limits on what is stored or sent.
    uint64_t byteLength() const { return text_.size(); }

    // The first occurrence of `needle` as {location, length} in UTF-16
    // code units; with `caseInsensitive` the letter case of A-Z is ignored.
    // {kCFNotFound, 0} when absent or when `needle` is empty.
    CFRange find(std::string_view needle, bool caseInsensitive) const;

protected:
    __CFString() = default;
    ~__CFString() = default;
    template <typename> friend struct ::ObjcCxxStorage;

    std::string text_;
};
