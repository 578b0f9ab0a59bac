// objc_msgSend and objc_msgSend_stret, sent the way the plug-ins send them:
// through the typed send of shared/InkwispMessage.h, over the phone's C
// declarations only. Each method checks that its arguments arrive in order
// (weighted sums), so a register or stack slot that the send disturbs shows.
#include <CoreGraphics/CGGeometry.h>
#include <InkwispMessage.h>
#include <objc/message.h>
#include <objc/runtime.h>
#include <substrate.h>

#include <gtest/gtest.h>

#include "FreshClass.h"
#include "VariadicSum.h"

#include <csignal>
#include <string>

namespace {

using inkwisp::msg;

SEL sel(const char* name) { return sel_registerName(name); }

template <typename F> IMP imp(F function) { return reinterpret_cast<IMP>(function); }

// The type encoding of a CGRect.
#define RECT "{CGRect={CGPoint=dd}{CGSize=dd}}"

// A 16-byte struct of integers, returned in rax and rdx.
struct LongPair {
    long first;
    long second;
};

// 1..9 in order gives 123456789.
long digits(id, SEL, long a, long b, long c, long d, long e, long f, long g, long h, long i)
{
    return (((((((a * 10 + b) * 10 + c) * 10 + d) * 10 + e) * 10 + f) * 10 + g) * 10 + h) * 10 + i;
}

// Ten doubles: eight in vector registers, two on the stack.
double weightedTen(id, SEL, double a, double b, double c, double d, double e, double f, double g, double h, double i,
                   double j)
{
    return a * 1 + b * 2 + c * 3 + d * 4 + e * 5 + f * 6 + g * 7 + h * 8 + i * 9 + j * 10;
}

// Integers and doubles interleaved, both kinds spilling to the stack.
double mixed(id, SEL, long i1, double d1, long i2, double d2, long i3, double d3, long i4, double d4, long i5,
             double d5, double d6, double d7, double d8, double d9)
{
    return static_cast<double>(i1 * 10000 + i2 * 1000 + i3 * 100 + i4 * 10 + i5) + d1 * 0.1 + d2 * 0.01 + d3 * 0.001
        + d4 * 1e-4 + d5 * 1e-5 + d6 * 1e-6 + d7 * 1e-7 + d8 * 1e-8 + d9 * 1e-9;
}

const char* suffixFrom(id, SEL, const char* text, long offset) { return text + offset; }
id echo(id, SEL, id other) { return other; }

// A CGRect passed by value travels on the stack; the scale after it in a
// register.
double scaledArea(id, SEL, CGRect r, double scale) { return r.size.width * r.size.height * scale; }
CGPoint centreOf(id, SEL, CGRect r)
{
    return CGPointMake(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2);
}
LongPair divide(id, SEL, long n, long d) { return LongPair { n / d, n % d }; }
CGRect offsetRect(id, SEL, CGRect r, CGPoint by, long grow)
{
    return CGRectMake(r.origin.x + by.x, r.origin.y + by.y, r.size.width + grow, r.size.height + grow);
}

long classAnswer(id, SEL, long x) { return x * 3; }

IMP savedDigits = nullptr;
long hookedDigits(id self, SEL op, long a, long b, long c, long d, long e, long f, long g, long h, long i)
{
    using Digits = long (*)(id, SEL, long, long, long, long, long, long, long, long, long);
    return -reinterpret_cast<Digits>(savedDigits)(self, op, a, b, c, d, e, f, g, h, i);
}

// A class answering every signature above, one instance of it, and a
// subclass that adds nothing.
class MessageSend : public testing::Test {
protected:
    void SetUp() override
    {
        probe = makeClass(objc_getClass("NSObject"), "MessageSendProbe");
        class_addMethod(probe, sel("digits:::::::::"), imp(&digits), "q@:qqqqqqqqq");
        class_addMethod(probe, sel("weightedTen::::::::::"), imp(&weightedTen), "d@:dddddddddd");
        class_addMethod(probe, sel("mixed::::::::::::::"), imp(&mixed), "d@:qdqdqdqdqddddd");
        class_addMethod(probe, sel("suffixFrom:offset:"), imp(&suffixFrom), "*@:*q");
        class_addMethod(probe, sel("echo:"), imp(&echo), "@@:@");
        class_addMethod(probe, sel("scaledArea:scale:"), imp(&scaledArea), "d@:" RECT "d");
        class_addMethod(probe, sel("centreOf:"), imp(&centreOf), "{CGPoint=dd}@:" RECT);
        class_addMethod(probe, sel("divide:by:"), imp(&divide), "{LongPair=qq}@:qq");
        class_addMethod(probe, sel("offset:by:grow:"), imp(&offsetRect), RECT "@:" RECT "{CGPoint=dd}q");
        class_addMethod(probe, sel("sumOfDoubles:"), imp(&sumOfDoubles), "d@:q");
        Class meta = object_getClass(reinterpret_cast<id>(probe));
        class_addMethod(meta, sel("classAnswer:"), imp(&classAnswer), "q@:q");
        sub = makeClass(probe, "MessageSendProbeSub");
        object = msg<id>(msg<id>(probe, sel("alloc")), sel("init"));
    }

    void TearDown() override { msg<void>(object, sel("release")); }

    Class probe = nullptr;
    Class sub = nullptr;
    id object = nullptr;
};

TEST_F(MessageSend, PassesEveryArgumentKindThroughRegistersAndTheStack)
{
    EXPECT_EQ(msg<long>(object, sel("digits:::::::::"), 1L, 2L, 3L, 4L, 5L, 6L, 7L, 8L, 9L), 123456789L);
    EXPECT_DOUBLE_EQ(
        msg<double>(object, sel("weightedTen::::::::::"), 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 2.0),
        55.0 + 10.0);
    EXPECT_NEAR(msg<double>(object, sel("mixed::::::::::::::"), 1L, 1.0, 2L, 2.0, 3L, 3.0, 4L, 4.0, 5L, 5.0, 6.0, 7.0,
                            8.0, 9.0),
                12345.123456789, 1e-9);
    const char* text = "message";
    EXPECT_EQ(msg<const char*>(object, sel("suffixFrom:offset:"), text, 4L), text + 4);
    EXPECT_EQ(msg<id>(object, sel("echo:"), object), object);
    EXPECT_DOUBLE_EQ(msg<double>(object, sel("scaledArea:scale:"), CGRectMake(1, 2, 3, 4), 0.5), 6.0);
}

TEST_F(MessageSend, ReturnsSmallStructsInRegistersAndLargeOnesInMemory)
{
    CGPoint centre = msg<CGPoint>(object, sel("centreOf:"), CGRectMake(10, 20, 4, 6));
    EXPECT_EQ(centre.x, 12.0);
    EXPECT_EQ(centre.y, 23.0);

    LongPair pair = msg<LongPair>(object, sel("divide:by:"), 47L, 5L);
    EXPECT_EQ(pair.first, 9);
    EXPECT_EQ(pair.second, 2);

    static_assert(inkwisp::resultInMemory<CGRect>(), "a CGRect comes back through objc_msgSend_stret");
    CGRect moved = msg<CGRect>(object, sel("offset:by:grow:"), CGRectMake(1, 2, 3, 4), CGPointMake(10, 20), 5L);
    EXPECT_EQ(moved.origin.x, 11.0);
    EXPECT_EQ(moved.origin.y, 22.0);
    EXPECT_EQ(moved.size.width, 8.0);
    EXPECT_EQ(moved.size.height, 9.0);
}

// A variadic call passes the number of vector registers it used in al; the
// send must hand it on, or va_arg reads the wrong doubles.
TEST_F(MessageSend, KeepsTheVectorRegisterCountOfAVariadicCall)
{
    auto send = reinterpret_cast<double (*)(id, SEL, long, ...)>(objc_msgSend);
    EXPECT_DOUBLE_EQ(send(object, sel("sumOfDoubles:"), 3L, 1.5, 2.5, 4.0), 8.0);
}

TEST_F(MessageSend, FindsClassMethodsInheritedMethodsAndHooks)
{
    EXPECT_EQ(msg<long>(probe, sel("classAnswer:"), 14L), 42);
    EXPECT_EQ(msg<long>(sub, sel("classAnswer:"), 5L), 15) << "class methods are inherited too";

    id child = msg<id>(msg<id>(sub, sel("alloc")), sel("init"));
    EXPECT_EQ(msg<long>(child, sel("digits:::::::::"), 9L, 8L, 7L, 6L, 5L, 4L, 3L, 2L, 1L), 987654321L);

    // Hooked on the subclass, which only inherits it: the saved
    // implementation is the hooking platform's forwarder, so both stubs run
    // in a row with four arguments on the stack.
    MSHookMessageEx(sub, sel("digits:::::::::"), imp(&hookedDigits), &savedDigits);
    ASSERT_NE(savedDigits, nullptr);
    EXPECT_EQ(msg<long>(child, sel("digits:::::::::"), 1L, 2L, 3L, 4L, 5L, 6L, 7L, 8L, 9L), -123456789L);
    EXPECT_EQ(msg<long>(object, sel("digits:::::::::"), 1L, 2L, 3L, 4L, 5L, 6L, 7L, 8L, 9L), 123456789L)
        << "the superclass keeps its own";
    msg<void>(child, sel("release"));
}

// Sent to nil straight through objc_msgSend, with every result register
// holding something beforehand (7 in rdx, 2 in al, 1.5 and 2.5 in xmm0 and
// xmm1), each kind of result returned in registers must come back zero.
// The typed send gives a zero of every kind, structs in memory included,
// without sending.
template <typename R> R sendToNil()
{
    return reinterpret_cast<R (*)(id, SEL, long, long, ...)>(objc_msgSend)(nil, sel("anything"), 1L, 7L, 1.5, 2.5);
}

template <typename R> bool isZero(const R& value)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    for (size_t k = 0; k < sizeof(R); ++k) {
        if (bytes[k] != 0)
            return false;
    }
    return true;
}

TEST(MessageSendToNil, GivesZeroOfEveryResultKind)
{
    struct Case {
        const char* kind;
        bool zero;
    };
    const Case cases[] = {
        { "long", sendToNil<long>() == 0 },
        { "pointer", sendToNil<void*>() == nullptr },
        { "double", sendToNil<double>() == 0.0 },
        { "{double,double}", isZero(sendToNil<CGPoint>()) },
        { "{long,long}", isZero(sendToNil<LongPair>()) },
        { "long, typed", msg<long>(nil, sel("anything"), 1L) == 0 },
        { "double, typed", msg<double>(nil, sel("anything"), 1.5) == 0.0 },
        { "{double,double}, typed", isZero(msg<CGPoint>(nil, sel("anything"))) },
        { "{long,long}, typed", isZero(msg<LongPair>(nil, sel("anything"))) },
        { "CGRect, typed", isZero(msg<CGRect>(nil, sel("anything"), CGRectMake(1, 2, 3, 4))) },
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.zero) << c.kind;

    // In memory: the result buffer is left as it is and its address comes
    // back, as from any function that returns in memory.
    CGRect buffer = CGRectMake(1, 2, 3, 4);
    auto stret = reinterpret_cast<void* (*)(CGRect*, id, SEL)>(objc_msgSend_stret);
    EXPECT_EQ(stret(&buffer, nil, sel("anything")), &buffer);
    EXPECT_EQ(buffer.origin.x, 1.0);
    EXPECT_EQ(buffer.size.height, 4.0);
}

TEST(MessageSendDeathTest, AnUnansweredMessagePrintsOneLineAndAborts)
{
    Class cls = makeClass(objc_getClass("NSObject"), "Unanswering");
    id instance = msg<id>(cls, sel("new"));
    const std::string name = class_getName(cls);
    EXPECT_EXIT(msg<void>(instance, sel("noSuchMessage:"), 1L), testing::KilledBySignal(SIGABRT),
                "^objc: -" + name + " does not respond to noSuchMessage:\n$");
    EXPECT_EXIT(msg<CGRect>(cls, sel("noSuchRect")), testing::KilledBySignal(SIGABRT),
                "^objc: \\+" + name + " does not respond to noSuchRect\n$");
    msg<void>(instance, sel("release"));
}

} // namespace
