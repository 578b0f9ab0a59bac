/*
 * Gives Core Foundation's string class its Foundation methods, both as C++ calls and as messages.
 * Small functions with the message signature forward to the C++ methods and are added to the class
 * while static initializers run. The text is set once, just after allocation, and operations that
 * derive text build a new autoreleased string instead of changing the receiver. Paths are handled
 * as plain text, without looking at the file system.
 */
#include <Foundation/NSString.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Foundation's methods of Core Foundation's string class; Core Foundation
// itself gives it isEqual: and hash.
NSString* self_(id self) { return reinterpret_cast<NSString*>(self); }
// A cast without a check: the sender must pass a string or nil.
NSString* arg(id other) { return reinterpret_cast<NSString*>(other); }

NSUInteger lengthImp(id self, SEL) { return self_(self)->length(); }
const char* utf8Imp(id self, SEL) { return self_(self)->UTF8String(); }
// Retained because the caller of copy owns the result and will release it.
id copyImp(id self, SEL) { return objc_retain(self); }
bool isEqualToStringImp(id self, SEL, id other) { return self_(self)->isEqualToString(arg(other)); }
bool boolValueImp(id self, SEL) { return self_(self)->boolValue(); }
// A nil string to append is a programming error on the phone (an invalid
// argument raised from the message), so it stops the process here too.
id appendingImp(id self, SEL, id other)
{
    if (other == nullptr) {
        std::fprintf(stderr, "Foundation: -[NSString stringByAppendingString:]: nil argument\n");
        std::abort();
    }
    return self_(self)->stringByAppendingString(arg(other));
}
id appendingPathImp(id self, SEL, id other) { return self_(self)->stringByAppendingPathComponent(arg(other)); }
NSRange rangeImp(id self, SEL, id needle, NSUInteger options)
{
    return self_(self)->rangeOfString_options(arg(needle), options);
}

// Each type string gives the result, then the receiver (@) and selector (:), then the arguments,
// and must match its function. "B@:@" is a bool result with one object argument.
void addStringMethods(Class cls)
{
    class_addMethod(cls, "length"_sel, imp_cast(&lengthImp), "Q@:");
    class_addMethod(cls, "UTF8String"_sel, imp_cast(&utf8Imp), "r*@:");
    // Strings never change, so a copy is the string itself.
    class_addMethod(cls, "copy"_sel, imp_cast(&copyImp), "@@:");
    class_addMethod(cls, "isEqualToString:"_sel, imp_cast(&isEqualToStringImp), "B@:@");
    class_addMethod(cls, "boolValue"_sel, imp_cast(&boolValueImp), "B@:");
    class_addMethod(cls, "stringByAppendingString:"_sel, imp_cast(&appendingImp), "@@:@");
    class_addMethod(cls, "stringByAppendingPathComponent:"_sel, imp_cast(&appendingPathImp), "@@:@");
    class_addMethod(cls, "rangeOfString:options:"_sel, imp_cast(&rangeImp), "{_NSRange=QQ}@:@Q");
}

} // namespace

// NSString has no class object of its own, so a kind test against it accepts any Core Foundation
// string.
Class NSString::class_() { return __CFString::class_(); }
// The comma expression gives the void call a value, so that initializing this constant runs it.
[[maybe_unused]] static const bool stringMethodsAdded = (addStringMethods(NSString::class_()), true);

NSString* NSString::stringWithUTF8String(const char* text)
{
    if (!text)
        return nullptr;
    return stringWithStdString(text);
}

NSString* NSString::stringWithStdString(std::string_view text)
{
    return static_cast<NSString*>(alloc()->initWithStdString(text)->autorelease());
}

// Writes into the object itself, so it is meant only for one fresh from alloc. The copy goes by
// length and keeps NUL bytes.
NSString* NSString::initWithStdString(std::string_view text)
{
    text_.assign(text.data(), text.size());
    return this;
}

NSString* NSString::stringByAppendingString(const NSString* other) const
{
    // A nil argument yields the receiver's text here; the message form has already stopped the
    // process in that case.
    return stringWithStdString(other ? text_ + other->text_ : text_);
}

NSString* NSString::stringByAppendingPathComponent(const NSString* component) const
{
    std::string head = text_;
    std::string tail = component ? component->text_ : std::string();
    // Stops at one character so that the root "/" survives. With the loop below, "/a/" and "//b"
    // join as "/a/b".
    while (head.size() > 1 && head.back() == '/')
        head.pop_back();
    size_t skip = 0;
    while (skip < tail.size() && tail[skip] == '/')
        skip++;
    tail.erase(0, skip);
    if (tail.empty())
        return stringWithStdString(head);
    if (head.empty())
        return stringWithStdString(tail);
    // The root already ends in a slash, and the general case would give "//b".
    if (head == "/")
        return stringWithStdString("/" + tail);
    return stringWithStdString(head + "/" + tail);
}

NSString* NSString::lastPathComponent() const
{
    std::string s = text_;
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    size_t slash = s.rfind('/');
    // "/a/b/" gives "b", while "/" and a name without a slash come back whole.
    if (slash == std::string::npos || s == "/")
        return stringWithStdString(s);
    return stringWithStdString(s.substr(slash + 1));
}

NSRange NSString::rangeOfString_options(const NSString* needle, NSUInteger options) const
{
    if (!needle)
        return { NSNotFound, 0 };
    CFRange found = find(needle->str(), (options & NSCaseInsensitiveSearch) != 0);
    // Translated before the casts, since kCFNotFound is -1 and would become a huge location other
    // than NSNotFound.
    if (found.location == kCFNotFound)
        return { NSNotFound, 0 };
    return { static_cast<NSUInteger>(found.location), static_cast<NSUInteger>(found.length) };
}

bool NSString::isEqualToString(const NSString* other) const { return other && other->text_ == text_; }

bool NSString::hasPrefix(const NSString* prefix) const
{
    return prefix && text_.compare(0, prefix->text_.size(), prefix->text_) == 0;
}

bool NSString::boolValue() const
{
    size_t i = 0;
    // The cast matters for bytes above 127, which may be negative as char and are then outside
    // what isspace accepts.
    while (i < text_.size() && std::isspace(static_cast<unsigned char>(text_[i])))
        i++;
    if (i == text_.size())
        return false;
    char c = text_[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

double NSString::doubleValue() const { return std::strtod(text_.c_str(), nullptr); }
// Reads the leading digits and ignores the rest: "12ab" gives 12, text without a number gives 0,
// and a value out of range is clamped.
NSInteger NSString::integerValue() const { return std::strtoll(text_.c_str(), nullptr, 10); }
