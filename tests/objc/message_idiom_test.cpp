// The plug-ins' idiom over the runtime: encodings derived from C++ types,
// methods added with them, selectors registered once, typed hooks, and the
// check that stops a send whose types differ from the method's.
#include <CoreGraphics/CGGeometry.h>
#include <InkwispHook.h>
#include <InkwispMessage.h>
#include <objc/runtime.h>

#include <gtest/gtest.h>

#include "FreshClass.h"

#include <csignal>
#include <cstring>
#include <string>

namespace {

using namespace inkwisp;

void none(id, SEL) { }
BOOL flag(id, SEL) { return YES; }
void twoObjects(id, SEL, id, id) { }
id initWithFrame(id self, SEL, CGRect) { return self; }
CGRect bounds(id, SEL) { return CGRectMake(1, 2, 3, 4); }
void setZPosition(id, SEL, double) { }
void setMask(id, SEL, unsigned long) { }
void attached(id, SEL, BOOL, id, id) { }
id performAfterDelay(id self, SEL, SEL, id, double) { return self; }
CFStringRef identifier(id, SEL) { return CFSTR("com.example.app"); }
Class classOf(id, SEL) { return nullptr; }
long scaled(id, SEL, long value) { return value * 2; }

TEST(MethodEncoding, ComesFromTheFunctionsOwnType)
{
    struct Case {
        const char* derived;
        const char* expected;
    };
    const Case cases[] = {
        { encodingOf(&none), "v@:" },
        { encodingOf(&flag), "B@:" },
        { encodingOf(&twoObjects), "v@:@@" },
        { encodingOf(&initWithFrame), "@@:{CGRect={CGPoint=dd}{CGSize=dd}}" },
        { encodingOf(&bounds), "{CGRect={CGPoint=dd}{CGSize=dd}}@:" },
        { encodingOf(&setZPosition), "v@:d" },
        { encodingOf(&setMask), "v@:Q" },
        { encodingOf(&attached), "v@:B@@" },
        { encodingOf(&performAfterDelay), "@@::@d" },
        { encodingOf(&identifier), "@@:" },
        { encodingOf(&classOf), "#@:" },
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.derived, c.expected);
}

#ifndef NDEBUG
// What the phone's runtime writes for compiled methods carries frame
// offsets, qualifiers and class names; none of it changes how a send is
// made, and none of it is taken for part of a struct's name.
TEST(MethodEncoding, ComparesWithoutOffsetsQualifiersOrClassNames)
{
    struct Case {
        const char* runtime;
        const char* plain;
    };
    const Case cases[] = {
        { "v16@0:8", "v@:" },
        { "Vv16@0:8", "v@:" },
        { "v32@0:8r*16^{CGPoint=dd}24", "v@:*^{CGPoint=dd}" },
        { "{CGRect={CGPoint=dd}{CGSize=dd}}16@0:8", "{CGRect={CGPoint=dd}{CGSize=dd}}@:" },
        { "v24@0:8@\"NSString\"16", "v@:@" },
        { "v24@0:8@?16", "v@:@" },
        { "B40@0:8B16@20@28", "B@:B@@" },
        { "v@:[4i](Both=iq)", "v@:[4i](Both=iq)" },
    };
    for (const Case& c : cases) {
        char plain[64];
        plainEncoding(c.runtime, plain, sizeof plain);
        EXPECT_STREQ(plain, c.plain) << c.runtime;
    }
    // A long encoding is cut short, never written past the buffer.
    char small[4];
    plainEncoding("v16@0:8@16@24", small, sizeof small);
    EXPECT_STREQ(small, "v@:");
}
#endif

class MessageIdiom : public testing::Test {
protected:
    void SetUp() override
    {
        probe = makeClass(objc_getClass("NSObject"), "IdiomProbe");
        ASSERT_TRUE(addMethod(probe, "bounds"_sel, &bounds));
        ASSERT_TRUE(addMethod(probe, "scaled:"_sel, &scaled));
        ASSERT_TRUE(addMethod(probe, "identifier"_sel, &identifier));
        ASSERT_TRUE(addClassMethod(probe, "classOf"_sel, &classOf));
        EXPECT_FALSE(addMethod(probe, "scaled:"_sel, &scaled)) << "a class keeps its own method";
        object = msg<id>(msg<id>(probe, "alloc"_sel), "init"_sel);
    }
    void TearDown() override { msg<void>(object, "release"_sel); }

    Class probe = nullptr;
    id object = nullptr;
};

TEST_F(MessageIdiom, AddedMethodsCarryTheirEncodingAndAnswer)
{
    EXPECT_STREQ(method_getTypeEncoding(class_getInstanceMethod(probe, "scaled:"_sel)), "q@:q");
    EXPECT_STREQ(method_getTypeEncoding(class_getClassMethod(probe, "classOf"_sel)), "#@:");
    EXPECT_EQ(msg<long>(object, "scaled:"_sel, 21L), 42);
    EXPECT_EQ(msg<CGRect>(object, "bounds"_sel).size.height, 4.0);
    // A send may ignore a result that is not a struct.
    msg<void>(object, "identifier"_sel);
    msg<void>(object, "scaled:"_sel, 1L);
}

TEST_F(MessageIdiom, ASelectorIsTheRuntimesOwnForItsName)
{
    EXPECT_EQ("scaled:"_sel, sel_registerName("scaled:"));
    EXPECT_EQ("scaled:"_sel, "scaled:"_sel);
    EXPECT_NE("scaled:"_sel, "bounds"_sel);
}

long (*savedScaled)(id, SEL, long) = nullptr;
long hookedScaled(id self, SEL op, long value) { return savedScaled(self, op, value) + 1; }

TEST_F(MessageIdiom, AHookKeepsTheOriginalWithTheMethodsType)
{
    hookMessage(probe, "scaled:"_sel, &hookedScaled, &savedScaled);
    ASSERT_NE(savedScaled, nullptr);
    EXPECT_EQ(msg<long>(object, "scaled:"_sel, 10L), 21);
    EXPECT_EQ(implementationOf(probe, "scaled:"_sel, &scaled), &hookedScaled);
}

#ifndef NDEBUG
using MessageIdiomDeathTest = MessageIdiom;

// A send whose argument or result types differ from the method's stops the
// process with one line naming the selector, the class and both encodings.
TEST_F(MessageIdiomDeathTest, AWronglyTypedSendStopsWithOneLine)
{
    const std::string name = class_getName(probe);
    EXPECT_EXIT(msg<long>(object, "scaled:"_sel, 1.5), testing::KilledBySignal(SIGILL),
                "inkwisp: scaled: is sent as q@:d, but the method of " + name + " takes q@:q\n");
    EXPECT_EXIT(msg<double>(object, "scaled:"_sel, 1L), testing::KilledBySignal(SIGILL),
                "inkwisp: scaled: is sent as d@:q, but the method of " + name + " takes q@:q\n");
    EXPECT_EXIT(msg<void>(object, "bounds"_sel), testing::KilledBySignal(SIGILL),
                "inkwisp: bounds is sent as v@:, but the method of " + name
                    + " takes \\{CGRect=\\{CGPoint=dd\\}\\{CGSize=dd\\}\\}@:\n");
    EXPECT_EXIT(implementationOf(probe, "scaled:"_sel, &none), testing::KilledBySignal(SIGILL),
                "inkwisp: scaled: is sent as v@:, but the method of " + name + " takes q@:q\n");
}
#endif

} // namespace
