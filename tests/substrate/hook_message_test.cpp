// MSHookMessageEx: own versus inherited methods, the forwarder to the
// superclass, hooking twice and the refused calls.
#include <substrate.h>

#include <Foundation/NSLog.h>
#include <objc/NSObject.h>
#include <objc/ObjcHost_np.h>

#include <gtest/gtest.h>

#include "VariadicSum.h"

#include <cstring>
#include <string>

namespace {

// One counter serves all names, so the first fixture in a process makes HookBase_1 and HookSub_2.
int classCounter = 0;

// Classes get a fresh name each time, so tests stay independent even when
// repeated in one process.
Class makeClass(Class superclass, const std::string& name)
{
    std::string unique = name + "_" + std::to_string(++classCounter);
    // The class has to be registered before instances are made from it. Methods can still be added
    // afterwards, which the tests rely on.
    Class cls = objc_allocateClassPair(superclass, unique.c_str(), 0);
    objc_registerClassPair(cls);
    return cls;
}

// The argument types are deduced from the call and become the function's signature, so callers
// must pass exactly the method's types: 40L for a long, int8_t { -7 } for an int8_t. A plain 40
// would call through a signature with an int.
template <typename R, typename... Args> R callImp(IMP imp, id self, SEL sel, Args... args)
{
    return reinterpret_cast<R (*)(id, SEL, Args...)>(imp)(self, sel, args...);
}

// The results differ so that the number a test gets back tells which implementation ran.
long baseValue(id, SEL) { return 1; }
long changedBaseValue(id, SEL) { return 2; }
long midValue(id, SEL) { return 3; }
long constantSeven(id, SEL) { return 7; }
// Used for its address alone: a slot preset to it shows whether the hook call wrote to the slot.
long sentinel(id, SEL) { return -1; }

// Globals, because a hook is a plain function with nowhere else to find the implementation it
// replaced. Each hook calls through its own slot.
IMP savedA = nullptr;
IMP savedB = nullptr;
long hookA(id self, SEL sel) { return 100 + callImp<long>(savedA, self, sel); }
// The two hooks add different powers of ten, so a result shows the chain: 1101 is hookB over hookA
// over baseValue.
long hookB(id self, SEL sel) { return 1000 + callImp<long>(savedB, self, sel); }

// Sends a real message instead of calling an IMP, so the result also covers method lookup.
long valueOf(Class cls)
{
    id obj = class_createInstance(cls, 0);
    long value = objc_send<long>(obj, "value"_sel);
    objc_release(obj);
    return value;
}

// Inherited methods are not in the list, so the count tells an override from a method merely
// visible in the class. The list is the caller's to free, and it is null for a class without
// methods, which free accepts.
unsigned ownMethodCount(Class cls)
{
    unsigned count = 0;
    free(class_copyMethodList(cls, &count));
    return count;
}

class HookMessage : public testing::Test {
protected:
    // Fresh classes and an empty log capture; tests that loop over cases
    // call it again for each case.
    void SetUp() override
    {
        // The slots outlive a test, so a value left from an earlier one could pass for a fresh
        // result.
        savedA = nullptr;
        savedB = nullptr;
        base = makeClass(NSObject::class_(), "HookBase");
        // The encoding reads: 64-bit integer result, then self, then the selector. The sub class
        // made next gets no method of its own, so hooking it takes the inherited path.
        class_addMethod(base, "value"_sel, imp_cast(&baseValue), "q@:");
        sub = makeClass(base, "HookSub");
        NSLogStartCapture_np();
        NSLogClearCapture_np();
    }

    Class base = nullptr;
    Class sub = nullptr;
};

TEST_F(HookMessage, OwnMethodIsReplacedAndTheSlotGetsTheImplementationBefore)
{
    MSHookMessageEx(base, "value"_sel, imp_cast(&hookA), &savedA);

    EXPECT_EQ(savedA, imp_cast(&baseValue));
    EXPECT_EQ(class_getMethodImplementation(base, "value"_sel), imp_cast(&hookA));
    EXPECT_EQ(valueOf(base), 101);
    EXPECT_EQ(valueOf(sub), 101);
    EXPECT_EQ(ownMethodCount(base), 1u);
    EXPECT_EQ(ownMethodCount(sub), 0u);
    EXPECT_TRUE(NSLogCapturedTexts_np().empty());
}

TEST_F(HookMessage, InheritedMethodGetsAnOverrideAndTheSuperclassStaysUntouched)
{
    MSHookMessageEx(sub, "value"_sel, imp_cast(&hookA), &savedA);

    ASSERT_NE(savedA, nullptr);
    // With hookA in its own slot, the first call would recurse without end.
    EXPECT_NE(savedA, imp_cast(&hookA));
    EXPECT_EQ(valueOf(sub), 101);
    EXPECT_EQ(valueOf(base), 1);
    EXPECT_EQ(class_getMethodImplementation(base, "value"_sel), imp_cast(&baseValue));
    ASSERT_EQ(ownMethodCount(sub), 1u);
    EXPECT_STREQ(method_getTypeEncoding(class_getInstanceMethod(sub, "value"_sel)), "q@:");
    EXPECT_TRUE(NSLogCapturedTexts_np().empty());
}

// The saved implementation asks the superclass at each call, so changes made
// above the hooked class after hooking still reach it.
TEST_F(HookMessage, LaterChangesAboveTheHookedClassReachItThroughTheSlot)
{
    Class mid = makeClass(base, "HookMid");
    Class leaf = makeClass(mid, "HookLeaf");
    MSHookMessageEx(leaf, "value"_sel, imp_cast(&hookA), &savedA);
    EXPECT_EQ(valueOf(leaf), 101);

    method_setImplementation(class_getInstanceMethod(base, "value"_sel), imp_cast(&changedBaseValue));
    EXPECT_EQ(valueOf(leaf), 102);

    // The method is now found in mid, between leaf and base, so the same slot gives 3 instead of 2
    // without hooking again: 100 + 3.
    class_addMethod(mid, "value"_sel, imp_cast(&midValue), "q@:");
    EXPECT_EQ(valueOf(leaf), 103);
    EXPECT_EQ(valueOf(base), 2);
}

TEST_F(HookMessage, ClassMethodsAreHookedThroughTheMetaclass)
{
    // Class methods live in the metaclass, which object_getClass returns for a class. The
    // metaclass of sub inherits from that of base, so this is again the inherited case and gives
    // 100 + 7.
    class_addMethod(object_getClass(reinterpret_cast<id>(base)), "value"_sel, imp_cast(&constantSeven), "q@:");
    MSHookMessageEx(object_getClass(reinterpret_cast<id>(sub)), "value"_sel, imp_cast(&hookA), &savedA);

    EXPECT_EQ(objc_send<long>(sub, "value"_sel), 107);
    EXPECT_EQ(objc_send<long>(base, "value"_sel), 7);
    EXPECT_EQ(valueOf(sub), 1) << "instance method untouched";
}

// Methods of several signatures, to show that the forwarder hands every
// kind of argument and result through: pointers, integers of each width,
// doubles, more arguments than there are registers, a large struct
// returned through memory and a variadic call.
struct Rect {
    // Four doubles take 32 bytes, more than x86-64 System V returns in registers. The hidden
    // result pointer then takes the first integer register and moves self and the selector one
    // further, which a forwarder has to allow for.
    double x, y, width, height;
};

// Recorded by echoPointer, to show that the slot passes on the original receiver and selector.
id lastReceiver = nullptr;
SEL lastSelector = nullptr;

const char* echoPointer(id self, SEL sel, const char* text)
{
    lastReceiver = self;
    lastSelector = sel;
    return text;
}
// The values used below give -7000000 + 65535000 - 123456 + 2^40. A sign lost in a narrow argument
// or a result cut to 32 bits changes the sum.
long mixIntegers(id, SEL, int8_t a, uint16_t b, int32_t c, int64_t d) { return a * 1000000 + b * 1000 + c + d; }
double scaleDoubles(id, SEL, double a, double b) { return a * b + 0.5; }
double combineThree(id, SEL, long n, double x, const char* s) { return static_cast<double>(n) + x + strlen(s); }
// 4 integers go in registers after self and _cmd, two on the stack; 8
// doubles in registers, two on the stack. Weights catch any reordering.
double manyArguments(id, SEL, long i1, long i2, long i3, long i4, long i5, long i6, double d1, double d2, double d3,
                     double d4, double d5, double d6, double d7, double d8, double d9, double d10)
{
    // With the values used below the integers give 91 and the doubles 412.5 / 100, so 95.125 in
    // all. Swapping two unequal neighbours changes the total.
    return static_cast<double>(i1 + 2 * i2 + 3 * i3 + 4 * i4 + 5 * i5 + 6 * i6)
        + (d1 + 2 * d2 + 3 * d3 + 4 * d4 + 5 * d5 + 6 * d6 + 7 * d7 + 8 * d8 + 9 * d9 + 10 * d10) / 100.0;
}
Rect scaledBounds(id, SEL, double scale) { return Rect { 1 * scale, 2 * scale, 3 * scale, 4 * scale }; }
// The replacement in sub for every case. The test calls the slots directly, so this runs only if a
// forwarder looks the method up from the object's own class instead of the superclass.
void neverCalled(id, SEL) { ADD_FAILURE() << "the replacement must not run"; }

TEST_F(HookMessage, TheSlotOfAnInheritedMethodPassesArgumentsAndResultsThrough)
{
    struct Case {
        const char* selector;
        IMP imp;
        const char* types;
    };
    const Case cases[] = {
        { "echoPointer:", imp_cast(&echoPointer), "*@:*" },
        { "mix:integers:of:widths:", imp_cast(&mixIntegers), "q@:cSiq" },
        { "scale:by:", imp_cast(&scaleDoubles), "d@:dd" },
        { "combine:with:and:", imp_cast(&combineThree), "d@:qd*" },
        { "many:", imp_cast(&manyArguments), "d@:qqqqqqdddddddddd" },
        { "boundsScaledBy:", imp_cast(&scaledBounds), "{Rect=dddd}@:d" },
        { "sum:", imp_cast(&sumOfDoubles), "d@:q" },
    };
    IMP slots[std::size(cases)] = {};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SEL sel = sel_registerName(cases[i].selector);
        // Added to base but hooked in sub, so each slot receives a forwarder.
        class_addMethod(base, sel, cases[i].imp, cases[i].types);
        MSHookMessageEx(sub, sel, imp_cast(&neverCalled), &slots[i]);
        ASSERT_NE(slots[i], nullptr) << cases[i].selector;
        ASSERT_NE(slots[i], cases[i].imp) << "the slot is a forwarder, not the base implementation";
    }
    id obj = class_createInstance(sub, 0);

    const char* text = "through the forwarder";
    EXPECT_EQ(callImp<const char*>(slots[0], obj, "echoPointer:"_sel, text), text);
    EXPECT_EQ(lastReceiver, obj);
    EXPECT_EQ(lastSelector, "echoPointer:"_sel);

    // The braces fix each argument's width for callImp, and the expected value comes from calling
    // the same function directly, which needs no receiver.
    EXPECT_EQ(callImp<long>(slots[1], obj, "mix:integers:of:widths:"_sel, int8_t { -7 }, uint16_t { 65535 },
                            int32_t { -123456 }, int64_t { 1LL << 40 }),
              mixIntegers(nullptr, nullptr, -7, 65535, -123456, 1LL << 40));

    EXPECT_DOUBLE_EQ(callImp<double>(slots[2], obj, "scale:by:"_sel, 1.25, -8.0), -9.5);
    EXPECT_DOUBLE_EQ(callImp<double>(slots[3], obj, "combine:with:and:"_sel, 40L, 0.25, "abc"), 43.25);

    const double expected
        = manyArguments(nullptr, nullptr, 1, 2, 3, 4, 5, 6, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5);
    EXPECT_DOUBLE_EQ(callImp<double>(slots[4], obj, "many:"_sel, 1L, 2L, 3L, 4L, 5L, 6L, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5,
                                     7.5, 8.5, 9.5, 10.5),
                     expected);

    Rect r = callImp<Rect>(slots[5], obj, "boundsScaledBy:"_sel, 0.5);
    EXPECT_DOUBLE_EQ(r.x, 0.5);
    EXPECT_DOUBLE_EQ(r.y, 1.0);
    EXPECT_DOUBLE_EQ(r.width, 1.5);
    EXPECT_DOUBLE_EQ(r.height, 2.0);

    // Called through a variadic type, since callImp would build a fixed signature and an ABI may
    // pass variadic arguments differently. The doubles add up to 1.5 + 2.25 - 0.75 = 3.
    auto variadic = reinterpret_cast<double (*)(id, SEL, long, ...)>(slots[6]);
    EXPECT_DOUBLE_EQ(variadic(obj, "sum:"_sel, 3L, 1.5, 2.25, -0.75), 3.0);
    objc_release(obj);
}

TEST_F(HookMessage, TheLaterHookWinsAndItsSlotHoldsTheEarlierHook)
{
    for (bool inherited : { false, true }) {
        // Gives each pass unhooked classes and empty slots. It replaces base and sub, so cls must
        // be picked after it.
        SetUp();
        Class cls = inherited ? sub : base;
        MSHookMessageEx(cls, "value"_sel, imp_cast(&hookA), &savedA);
        MSHookMessageEx(cls, "value"_sel, imp_cast(&hookB), &savedB);

        EXPECT_EQ(savedB, imp_cast(&hookA)) << class_getName(cls);
        EXPECT_EQ(valueOf(cls), 1101) << class_getName(cls);
    }
}

// Installing the replacement already in force changes nothing and hands
// back what the first installation saved, never the replacement itself, so
// the hook does not end up calling itself.
TEST_F(HookMessage, HookingTwiceWithTheSameReplacementNeverSavesTheReplacement)
{
    struct Case {
        const char* what;
        bool inherited;
    };
    for (const Case& c : { Case { "own method", false }, Case { "inherited method", true } }) {
        SetUp();
        Class cls = c.inherited ? sub : base;
        MSHookMessageEx(cls, "value"_sel, imp_cast(&hookA), &savedA);
        IMP first = savedA;

        // Starts from a value that is neither null nor the expected one, so equality with first
        // proves that the repeated call filled the slot.
        IMP second = imp_cast(&sentinel);
        MSHookMessageEx(cls, "value"_sel, imp_cast(&hookA), &second);
        // This time the slot is the live one hookA calls through. Writing the method's current
        // implementation there would make the hook call itself.
        MSHookMessageEx(cls, "value"_sel, imp_cast(&hookA), &savedA);

        EXPECT_EQ(second, first) << c.what;
        EXPECT_EQ(savedA, first) << c.what;
        EXPECT_NE(savedA, imp_cast(&hookA)) << c.what;
        EXPECT_EQ(class_getMethodImplementation(cls, "value"_sel), imp_cast(&hookA)) << c.what;
        EXPECT_EQ(valueOf(cls), 101) << c.what;
        EXPECT_TRUE(NSLogCapturedTexts_np().empty()) << c.what;
    }
}

TEST_F(HookMessage, AReplacementInstalledByOtherMeansLeavesTheSlotAndLogs)
{
    // Bypasses MSHookMessageEx, so no earlier implementation was saved that could be handed back.
    // The test doesn't send the message, because savedA is still null and hookA would call through
    // it.
    method_setImplementation(class_getInstanceMethod(base, "value"_sel), imp_cast(&hookA));
    IMP slot = imp_cast(&sentinel);
    MSHookMessageEx(base, "value"_sel, imp_cast(&hookA), &slot);

    EXPECT_EQ(slot, imp_cast(&sentinel));
    EXPECT_EQ(NSLogCapturedTexts_np().size(), 1u);
}

TEST_F(HookMessage, RefusedCallsLogOneLineAndChangeNothing)
{
    struct Case {
        const char* what;
        bool nilClass;
        const char* selector; // nullptr: a nil selector
        bool nilReplacement;
    };
    const Case cases[] = {
        { "nil class", true, "value", false },
        { "nil selector", false, nullptr, false },
        { "nil replacement", false, "value", true },
        { "selector nothing implements", false, "noSuchMethod", false },
    };
    // The cases share one pair of classes: a refused call must leave them as they were, and the
    // method counts below would show a change.
    for (const Case& c : cases) {
        NSLogClearCapture_np();
        // Not null, so that a slot cleared by a refused call is told apart from one left alone.
        IMP slot = imp_cast(&sentinel);
        MSHookMessageEx(c.nilClass ? nullptr : sub, c.selector ? sel_registerName(c.selector) : nullptr,
                        c.nilReplacement ? nullptr : imp_cast(&hookA), &slot);

        EXPECT_EQ(slot, imp_cast(&sentinel)) << c.what;
        auto lines = NSLogCapturedTexts_np();
        ASSERT_EQ(lines.size(), 1u) << c.what;
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix.
        EXPECT_EQ(lines[0].rfind("substrate: ", 0), 0u) << lines[0];
        EXPECT_EQ(ownMethodCount(sub), 0u) << c.what;
        EXPECT_EQ(ownMethodCount(base), 1u) << c.what;
        EXPECT_EQ(valueOf(sub), 1) << c.what;
    }
}

TEST_F(HookMessage, ANullSlotJustInstalls)
{
    // One inherited and one own method. constantSeven calls nothing further, so it can do without
    // a slot.
    MSHookMessageEx(sub, "value"_sel, imp_cast(&constantSeven), nullptr);
    MSHookMessageEx(base, "value"_sel, imp_cast(&constantSeven), nullptr);

    EXPECT_EQ(valueOf(sub), 7);
    EXPECT_EQ(valueOf(base), 7);
}

// The case a window's teardown hook relies on: a replaced inherited dealloc
// runs on the last release and the base teardown still frees through the
// slot.
IMP savedDealloc = nullptr;
int hookedDeallocs = 0;
void hookedDealloc(id self, SEL sel)
{
    // Counted before the call through the slot, because that call frees the object and self must
    // not be used after it.
    ++hookedDeallocs;
    callImp<void>(savedDealloc, self, sel);
}

TEST_F(HookMessage, AnInheritedDeallocHookRunsAndTheObjectIsStillFreed)
{
    hookedDeallocs = 0;
    // The dealloc comes from above base, so the slot has to reach past the direct superclass.
    MSHookMessageEx(sub, "dealloc"_sel, imp_cast(&hookedDealloc), &savedDealloc);
    id a = class_createInstance(sub, 0);
    id b = class_createInstance(base, 0);
    EXPECT_EQ(objc_liveInstanceCount(sub), 1);

    // Each object has the single reference from its creation, so these releases run dealloc at
    // once.
    objc_release(a);
    objc_release(b);
    EXPECT_EQ(hookedDeallocs, 1) << "the base class's instances are not hooked";
    EXPECT_EQ(objc_liveInstanceCount(sub), 0);
    EXPECT_EQ(objc_liveInstanceCount(base), 0);
}

TEST_F(HookMessage, TheSlotAbortsWithALogLineWhenNothingAboveImplementsTheMethodAnyMore)
{
    MSHookMessageEx(sub, "value"_sel, imp_cast(&hookA), &savedA);
    // Leaves hookA in sub as the one implementation, so the forwarder in savedA has nothing to
    // find when it looks above sub.
    class_removeMethod_np(base, "value"_sel);

    id obj = class_createInstance(sub, 0);
    // The call runs in a child process, so its abort doesn't end the test and obj can still be
    // released here. The text is matched against what the child writes to stderr.
    EXPECT_DEATH(callImp<long>(savedA, obj, "value"_sel), "nothing above it implements it any more");
    objc_release(obj);
}

} // namespace
