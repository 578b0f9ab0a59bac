// CFString's C functions, constant strings, and equality of strings
// however they were made.
#include <CoreFoundation/CFString.h>

#include <objc/NSObject.h>

#include "CFTestText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The byte count goes along with the pointer, so a NUL inside `bytes` is kept as text. The final
// `false` says the bytes carry no byte order mark. The result is null when the bytes don't fit the
// encoding; otherwise the caller must release it.
CFStringRef fromBytes(const std::string& bytes, CFStringEncoding encoding = kCFStringEncodingUTF8)
{
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                   static_cast<CFIndex>(bytes.size()), encoding, false);
}

Class classOf(CFTypeRef cf) { return object_getClass(static_cast<id>(const_cast<void*>(cf))); }

TEST(CFString, ConstantStringsAreOneImmortalObjectPerText)
{
    CFStringRef a = CFSTR("inkwisp constant");
    // Both operands are pointers, so this compares addresses: two uses of the same literal must
    // give one object, not just equal text.
    EXPECT_EQ(CFSTR("inkwisp constant"), a);
    EXPECT_NE(CFSTR("inkwisp other"), a);
    // The count is read before the two releases and compared after them. `a` is still used
    // afterwards, which holds only because releasing a constant leaves it alive.
    long count = CFGetRetainCount(a);
    CFRelease(a);
    CFRelease(a);
    EXPECT_EQ(CFGetRetainCount(a), count) << "releasing a constant does nothing";
    EXPECT_EQ(CFStringGetLength(a), 16);
}

TEST(CFString, CreateAcceptsOnlyTextValidInItsEncoding)
{
    // `length` may be left out of the rejected cases, since the loop moves on before reading it
    // when no string was made.
    struct Case {
        const char* what;
        std::string bytes;
        CFStringEncoding encoding;
        bool valid;
        // UTF-16 code units: a character beyond U+FFFF counts two.
        CFIndex length = 0;
    };
    // The second case shows the counting: c, a, f, é and the space are one unit each and the last
    // character two, so 10 bytes give 7 units. The NUL case passes its size to std::string,
    // because building from the bare literal would stop after "a".
    const Case cases[] = {
        { "ASCII as UTF-8", "plain", kCFStringEncodingUTF8, true, 5 },
        { "two-byte and four-byte UTF-8", "caf\xC3\xA9 \xF0\x9F\x96\x8C", kCFStringEncodingUTF8, true, 7 },
        { "three-byte UTF-8", "\xE6\x97\xA5\xE6\x9C\xAC", kCFStringEncodingUTF8, true, 2 },
        { "a NUL byte inside", std::string("a\0b", 3), kCFStringEncodingUTF8, true, 3 },
        { "empty", "", kCFStringEncodingUTF8, true, 0 },
        { "a stray byte", "bad\xFF", kCFStringEncodingUTF8, false },
        { "an overlong NUL", "\xC0\x80", kCFStringEncodingUTF8, false },
        { "a cut sequence", "\xE2\x82", kCFStringEncodingUTF8, false },
        { "a surrogate", "\xED\xA0\x80", kCFStringEncodingUTF8, false },
        { "ASCII as ASCII", "plain", kCFStringEncodingASCII, true, 5 },
        { "UTF-8 as ASCII", "caf\xC3\xA9", kCFStringEncodingASCII, false },
        { "an encoding not read here", "plain", 0x0100, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFStringRef s = fromBytes(c.bytes, c.encoding);
        EXPECT_EQ(s != nullptr, c.valid);
        if (!s)
            continue;
        EXPECT_EQ(CFStringGetLength(s), c.length) << "lengths count UTF-16 code units";
        EXPECT_EQ(classOf(s), objc_getClass("NSString"));
        CFRelease(s);
    }

    // The C string variant finds the end by the NUL itself: five bytes before it, of which the
    // last two form é, give a length of 4.
    CFStringRef fromC = CFStringCreateWithCString(kCFAllocatorDefault, "caf\xC3\xA9", kCFStringEncodingUTF8);
    ASSERT_NE(fromC, nullptr);
    EXPECT_EQ(CFStringGetLength(fromC), 4);
    CFRelease(fromC);
    EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, "bad\xFF", kCFStringEncodingUTF8), nullptr);
    EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, nullptr, kCFStringEncodingUTF8), nullptr);
}

TEST(CFString, TextComesOutWhereItFits)
{
    CFStringRef s = ownedText("hello");
    // Six bytes hold the five letters of "hello" and the NUL. The call with size 5 must fail and
    // also overwrite the "hello" left by the call before it, so the buffer reads as empty.
    char buffer[6];
    EXPECT_TRUE(CFStringGetCString(s, buffer, 6, kCFStringEncodingUTF8)) << "exactly the text and its NUL";
    EXPECT_STREQ(buffer, "hello");
    EXPECT_FALSE(CFStringGetCString(s, buffer, 5, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "") << "nothing half-copied";
    ASSERT_NE(CFStringGetCStringPtr(s, kCFStringEncodingUTF8), nullptr);
    EXPECT_STREQ(CFStringGetCStringPtr(s, kCFStringEncodingUTF8), "hello");
    CFRelease(s);

    // é has no ASCII form. As UTF-8 this text would take 5 bytes and a NUL and so fit in 6, which
    // means the refusal comes from the encoding and not from the size.
    CFStringRef accented = ownedText("caf\xC3\xA9");
    EXPECT_FALSE(CFStringGetCString(accented, buffer, 6, kCFStringEncodingASCII));
    EXPECT_EQ(CFStringGetCStringPtr(accented, kCFStringEncodingASCII), nullptr);
    CFRelease(accented);

    CFStringRef withNul = fromBytes(std::string("a\0b", 3));
    EXPECT_EQ(CFStringGetCStringPtr(withNul, kCFStringEncodingUTF8), nullptr) << "it would read as \"a\"";
    CFRelease(withNul);
}

TEST(CFString, FindReportsTheFirstMatchOrNotFound)
{
    struct Case {
        const char* text;
        const char* needle;
        CFStringCompareFlags flags;
        CFIndex location;
        CFIndex length;
    };
    // "com.example." is 12 units long, so "Notes" starts at 12. In the case with "x" in front, x
    // takes one unit and the emoji two, which puts é at 3. The literal ending in "b" is split
    // because b is a hex digit and would otherwise be read as part of the \x8C escape.
    const Case cases[] = {
        { "com.example.Notes", "Notes", 0, 12, 5 },
        { "com.example.Notes", "notes", 0, kCFNotFound, 0 },
        { "com.example.Notes", "NOTES", kCFCompareCaseInsensitive, 12, 5 },
        { "abab", "ab", 0, 0, 2 },
        { "abc", "abcd", kCFCompareCaseInsensitive, kCFNotFound, 0 },
        { "abc", "", 0, kCFNotFound, 0 },
        { "", "a", 0, kCFNotFound, 0 },
        // Ranges count UTF-16 code units: é one, the emoji two.
        { "caf\xC3\xA9.Notes", "Notes", 0, 5, 5 },
        { "\xF0\x9F\x96\x8C"
          "Notif",
          "NOTIF", kCFCompareCaseInsensitive, 2, 5 },
        { "x\xF0\x9F\x96\x8C\xC3\xA9", "\xC3\xA9", 0, 3, 1 },
        { "a\xF0\x9F\x96\x8C"
          "b",
          "\xF0\x9F\x96\x8C", 0, 1, 2 },
        { "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x9C\xAC", 0, 1, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.needle);
        CFStringRef text = ownedText(c.text);
        CFStringRef needle = ownedText(c.needle);
        // A miss must give kCFNotFound together with length 0, so both fields are checked in each
        // case. An empty needle counts as a miss, not as a match at 0.
        CFRange found = CFStringFind(text, needle, c.flags);
        EXPECT_EQ(found.location, c.location);
        EXPECT_EQ(found.length, c.length);
        CFRelease(text);
        CFRelease(needle);
    }
}

TEST(CFString, EqualTextIsEqualHowEverTheStringWasMade)
{
    CFStringRef made = ownedText("same");
    CFStringRef bytes = fromBytes("same");
    // The two strings must be separate objects here, or the CFEqual checks below could pass on
    // pointer identity without comparing text.
    EXPECT_NE(made, bytes);
    EXPECT_TRUE(CFEqual(made, bytes));
    EXPECT_TRUE(CFEqual(made, CFSTR("same")));
    // Equal strings need equal hashes, or a hashed collection would look for one of them in the
    // wrong bucket.
    EXPECT_EQ(CFHash(made), CFHash(bytes));
    EXPECT_EQ(CFHash(made), CFHash(CFSTR("same")));
    EXPECT_FALSE(CFEqual(made, CFSTR("Same")));
    EXPECT_FALSE(CFEqual(made, nullptr));
    id object = class_createInstance(NSObject::class_(), 0);
    EXPECT_FALSE(CFEqual(made, object)) << "a string is never equal to another kind of object";
    objc_release(object);

    CFStringRef copy = CFStringCreateCopy(kCFAllocatorDefault, made);
    EXPECT_EQ(copy, made) << "an immutable string's copy is itself";
    // One reference comes from making the string and one from the copy. `copy` and `made` are the
    // same pointer, so both releases below are needed to balance them.
    EXPECT_EQ(CFGetRetainCount(made), 2);
    CFRelease(copy);
    CFRelease(made);
    CFRelease(bytes);
}

} // namespace
