// One object, two names: Core Foundation's strings and arrays are
// Foundation's NSString and NSArray, and answer its messages through the
// method table however they were made.
#include <CoreFoundation/CoreFoundation.h>

#include <Foundation/NSArray.h>
#include <Foundation/NSObjCRuntime.h>
#include <Foundation/NSString.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The method a message finds, with the type encoding it was added with.
std::string encodingOf(CFTypeRef receiver, const char* selector)
{
    // The lookup starts at the object's own class and goes on through its superclasses, so
    // inherited methods are found too.
    Method m = class_getInstanceMethod(object_getClass(static_cast<id>(const_cast<void*>(receiver))),
                                       sel_registerName(selector));
    // A missing method gives an empty encoding, which matches none of the expected ones. The test
    // then fails with a message instead of reading a null method.
    return m ? method_getTypeEncoding(m) : "";
}

// What isKindOfClass: answers.
bool isKind(CFTypeRef object, Class cls) { return static_cast<const NSObject*>(object)->isKindOfClass(cls); }

TEST(TollFree, EveryStringIsAnNSStringThatAnswersItsMessages)
{
    AutoreleaseScope scope;
    // This string and fromBytes come from Create functions, so the test owns them and releases
    // them after the loop. The other strings are not owned and must not be released.
    CFStringRef created = CFStringCreateWithCString(kCFAllocatorDefault, "created", kCFStringEncodingUTF8);
    const UInt8 bytes[] = { 'b', 'y', 't', 'e', 's' };
    CFStringRef fromBytes = CFStringCreateWithBytes(kCFAllocatorDefault, bytes, 5, kCFStringEncodingUTF8, false);
    struct Case {
        const char* what;
        CFStringRef string;
    };
    for (Case c : { Case { "CFSTR", CFSTR("constant") }, Case { "CreateWithCString", created },
                    Case { "CreateWithBytes", fromBytes }, Case { "NSSTR", NSSTR("platform") },
                    Case { "stringWithStdString", NSString::stringWithStdString("member") } }) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(isKind(c.string, NSString::class_()));
        // Stricter than the check above, which a subclass would also pass: the class must be
        // NSString itself.
        EXPECT_EQ(object_getClass(reinterpret_cast<id>(toNS(c.string))), NSString::class_());
        EXPECT_EQ(NSClassFromString(CFSTR("NSString")), NSString::class_());
        std::string text = toNS(c.string)->str();

        auto appended = objc_send<CFStringRef>(c.string, "stringByAppendingString:"_sel, CFSTR("/tail"));
        EXPECT_EQ(appended->str(), text + "/tail");
        // size() counts bytes and length counts UTF-16 units. They agree because every text in the
        // table is ASCII; an accented case would need another expectation.
        EXPECT_EQ(objc_send<NSUInteger>(c.string, "length"_sel), text.size());
        EXPECT_STREQ(objc_send<const char*>(c.string, "UTF8String"_sel), text.c_str());
        auto copy = objc_send<CFStringRef>(c.string, "copy"_sel);
        EXPECT_EQ(copy, c.string) << "an immutable string's copy is itself";
        // The copy is the same pointer but still adds a reference, which has to be given back.
        CFRelease(copy);
        // Built from the text and not from c.string, so that equality and hash are tested on the
        // contents. Equal strings must have equal hashes, or lookups by key would miss.
        CFStringRef same = CFStringCreateCopy(kCFAllocatorDefault, NSString::stringWithStdString(text));
        EXPECT_TRUE(objc_send<bool>(c.string, "isEqualToString:"_sel, same));
        EXPECT_TRUE(objc_send<bool>(c.string, "isEqual:"_sel, same));
        EXPECT_EQ(objc_send<NSUInteger>(c.string, "hash"_sel), objc_send<NSUInteger>(same, "hash"_sel));
        CFRelease(same);
    }
    CFRelease(created);
    CFRelease(fromBytes);
}

TEST(TollFree, StringMessagesReturnWhatTheirEncodingsSay)
{
    AutoreleaseScope scope;
    CFStringRef path = CFSTR("/var/mobile/Library/");
    struct Case {
        const char* selector;
        const char* types;
    };
    // An encoding gives the return type first, then the receiver and the selector, then the
    // arguments. "@@:@" returns an object and takes one, and the range is a struct of two 64-bit
    // unsigned numbers.
    for (Case c : { Case { "stringByAppendingString:", "@@:@" }, Case { "stringByAppendingPathComponent:", "@@:@" },
                    Case { "rangeOfString:options:", "{_NSRange=QQ}@:@Q" }, Case { "isEqualToString:", "B@:@" },
                    Case { "length", "Q@:" }, Case { "UTF8String", "r*@:" }, Case { "copy", "@@:" },
                    Case { "boolValue", "B@:" } }) {
        EXPECT_EQ(encodingOf(path, c.selector), c.types) << c.selector;
    }

    // The path already ends in a slash, and the result must not have two.
    auto joined = objc_send<CFStringRef>(path, "stringByAppendingPathComponent:"_sel, CFSTR("Preferences"));
    EXPECT_EQ(joined->str(), "/var/mobile/Library/Preferences");

    // "/var/" takes up positions 0 to 4, so "mobile" starts at 5 and is 6 long. With no options
    // the search minds case and finds nothing, which is a location of NSNotFound with length 0.
    auto found = objc_send<NSRange>(path, "rangeOfString:options:"_sel, CFSTR("MOBILE"),
                                    static_cast<NSUInteger>(NSCaseInsensitiveSearch));
    EXPECT_EQ(found.location, 5u);
    EXPECT_EQ(found.length, 6u);
    found = objc_send<NSRange>(path, "rangeOfString:options:"_sel, CFSTR("MOBILE"), NSUInteger { 0 });
    EXPECT_EQ(found.location, NSNotFound);
    EXPECT_EQ(found.length, 0u);

    EXPECT_TRUE(objc_send<bool>(CFSTR("YES"), "boolValue"_sel));
    EXPECT_FALSE(objc_send<bool>(CFSTR("no"), "boolValue"_sel));
}

TEST(TollFree, AnNSStringIsACFString)
{
    AutoreleaseScope scope;
    // Five bytes in UTF-8 but four UTF-16 units, so a byte count would show up as 5. The accented
    // letter is at 3 with length 1.
    NSString* member = NSString::stringWithStdString("caf\xC3\xA9");
    // Both names count UTF-16 code units.
    EXPECT_EQ(CFStringGetLength(member), 4);
    EXPECT_EQ(objc_send<NSUInteger>(member, "length"_sel), 4u);
    EXPECT_EQ(CFStringFind(member, CFSTR("\xC3\xA9"), 0).location, 3);
    NSRange found = objc_send<NSRange>(member, "rangeOfString:options:"_sel, NSSTR("\xC3\xA9"), NSUInteger { 1 });
    EXPECT_EQ(found.location, 3u);
    EXPECT_EQ(found.length, 1u);
    EXPECT_TRUE(CFEqual(member, NSSTR("caf\xC3\xA9")));
    // The text needs five bytes and a terminating zero, so eight are enough.
    char buffer[8];
    ASSERT_TRUE(CFStringGetCString(toCF(member), buffer, sizeof buffer, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "caf\xC3\xA9");
    // Compares pointers: going to the other name and back must give the same object, not a
    // converted one.
    EXPECT_EQ(toNS(toCF(member)), member);
    EXPECT_EQ(NSSTR("constant"), toNS(CFSTR("constant"))) << "one table of constants";
}

TEST(TollFree, ArraysAreNSArraysBothWays)
{
    AutoreleaseScope scope;
    const void* values[] = { CFSTR("zero"), CFSTR("one") };
    CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, values, 2, &kCFTypeArrayCallBacks);
    EXPECT_TRUE(isKind(array, NSArray::class_()));
    EXPECT_EQ(objc_send<NSUInteger>(array, "count"_sel), 2u);
    // Compares pointers too, which works because equal constants are one object.
    EXPECT_EQ(objc_send<id>(array, "objectAtIndex:"_sel, NSUInteger { 1 }), reinterpret_cast<id>(toNS(CFSTR("one"))));
    // The array has two entries, so index 2 is the first one past the end and must give nil.
    EXPECT_EQ(objc_send<id>(array, "objectAtIndex:"_sel, NSUInteger { 2 }), nullptr);
    EXPECT_EQ(encodingOf(array, "count"), "Q@:");
    EXPECT_EQ(encodingOf(array, "objectAtIndex:"), "@@:Q");
    EXPECT_EQ(toNS(array)->count(), 2u);
    CFRelease(array);

    // Not made by a Create function, so it has no release here, unlike the array above.
    NSMutableArray* mutableArray = NSMutableArray::array();
    mutableArray->addObject(reinterpret_cast<id>(NSSTR("x")));
    EXPECT_TRUE(isKind(mutableArray, NSArray::class_()));
    EXPECT_EQ(CFArrayGetCount(mutableArray), 1);
    EXPECT_EQ(CFArrayGetValueAtIndex(mutableArray, 0), NSSTR("x"));
}

TEST(TollFree, ClassNamesAreStrings)
{
    AutoreleaseScope scope;
    // The name goes back through the lookup below, so both directions have to agree on it.
    CFStringRef name = NSStringFromClass(NSArray::class_());
    EXPECT_TRUE(CFEqual(name, CFSTR("NSArray")));
    EXPECT_EQ(NSClassFromString(name), NSArray::class_());
    EXPECT_EQ(NSClassFromString(CFSTR("NSMutableArray")), NSMutableArray::class_());
}

} // namespace
