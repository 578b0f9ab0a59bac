// Classes, selectors, method tables and message sends.
#include <Foundation/NSObjCRuntime.h>
#include <Foundation/NSString.h>
#include <objc/NSObject.h>
#include <objc/ObjcHost_np.h>

#include <gtest/gtest.h>

#include "FreshClass.h"

#include <string>
#include <vector>

namespace {

// A class is itself an object, so object_getClass on it gives the metaclass, the table that holds
// its class methods. The cast is needed because object_getClass takes an id.
Class metaclassOf(Class cls) { return object_getClass(reinterpret_cast<id>(cls)); }

// The three answers differ, so the number a send returns tells which implementation ran.
long returnsOne(id, SEL) { return 1; }
long returnsTwo(id, SEL) { return 2; }
long returnsThree(id, SEL) { return 3; }

TEST(Classes, AreFoundByNameOnlyOnceRegisteredAndKeepTheirSuperclass)
{
    EXPECT_EQ(objc_getClass("NSObject"), NSObject::class_());
    EXPECT_EQ(objc_getClass("NSString"), NSString::class_());
    EXPECT_EQ(class_getSuperclass(NSString::class_()), NSObject::class_());
    EXPECT_EQ(class_getSuperclass(NSObject::class_()), nullptr);
    EXPECT_EQ(objc_getClass("NoSuchClassAnywhere"), nullptr);
    EXPECT_EQ(objc_getClass(nullptr), nullptr);

    // Allocated by hand because makeClass registers at once, and the test needs to look at the
    // class between the two steps.
    Class pending = objc_allocateClassPair(NSObject::class_(), "RuntimeTestPending", 0);
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(objc_getClass("RuntimeTestPending"), nullptr) << "not visible before registering";
    objc_registerClassPair(pending);
    EXPECT_EQ(objc_getClass("RuntimeTestPending"), pending);
    EXPECT_EQ(objc_allocateClassPair(NSObject::class_(), "RuntimeTestPending", 0), nullptr) << "name taken";
    EXPECT_EQ(class_getSuperclass(pending), NSObject::class_());

    // The name is fixed, unlike makeClass's numbered ones. Left registered, it would make the
    // allocation above return nullptr when the test is repeated in one process.
    objc_unregisterClass_np(pending);
    EXPECT_EQ(objc_getClass("RuntimeTestPending"), nullptr);
}

TEST(Classes, AreObjectsWhoseClassIsTheirMetaclass)
{
    Class base = makeClass(NSObject::class_(), "MetaBase");
    Class sub = makeClass(base, "MetaSub");

    EXPECT_TRUE(class_isMetaClass(metaclassOf(sub)));
    EXPECT_FALSE(class_isMetaClass(sub));
    // A metaclass shares its class's name, so only class_isMetaClass tells the two apart.
    EXPECT_STREQ(class_getName(metaclassOf(sub)), class_getName(sub));
    // The metaclasses form a chain parallel to the classes, and this is what lets a subclass
    // inherit class methods.
    EXPECT_EQ(class_getSuperclass(metaclassOf(sub)), metaclassOf(base));
    // The root metaclass inherits from the root class, so classes answer
    // NSObject's instance methods.
    EXPECT_EQ(class_getSuperclass(metaclassOf(NSObject::class_())), NSObject::class_());
    // Sent to a class, "class" answers the class itself and not its metaclass; sent to an
    // instance, as below, it answers the instance's class.
    EXPECT_EQ(objc_send<Class>(sub, "class"_sel), sub);

    id obj = class_createInstance(sub, 0);
    EXPECT_EQ(object_getClass(obj), sub);
    EXPECT_EQ(objc_send<Class>(obj, "class"_sel), sub);
    EXPECT_TRUE(reinterpret_cast<NSObject*>(obj)->isKindOfClass(base));
    EXPECT_FALSE(reinterpret_cast<NSObject*>(obj)->isKindOfClass(NSString::class_()));
    objc_release(obj);
    EXPECT_EQ(object_getClass(nullptr), nullptr);
}

TEST(Classes, NamesRoundTripThroughStrings)
{
    // By Cocoa convention the caller does not own the strings returned below, so the test releases
    // none of them and leaves that to the scope.
    AutoreleaseScope scope;
    Class cls = makeClass(NSObject::class_(), "NamedClass");
    const std::string name = class_getName(cls);

    NSString* text = toNS(NSStringFromClass(cls));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->str(), name);
    EXPECT_EQ(NSClassFromString(text), cls);
    EXPECT_EQ(NSClassFromString(NSSTR("UIWindowThatIsNotHere")), nullptr);
    EXPECT_EQ(NSClassFromString(nullptr), nullptr);
    EXPECT_EQ(NSStringFromClass(nullptr), nullptr);
    // A NUL byte ends a C name; it must not find the class named by the part
    // before it.
    EXPECT_EQ(NSClassFromString(NSString::stringWithStdString(name + std::string("\0x", 2))), nullptr);
}

TEST(Selectors, AreInternedByName)
{
    // Joined at run time so that its characters lie elsewhere in memory than the literal's; equal
    // selectors then prove that the text is compared and not the address.
    std::string built = std::string("tableView:") + "cellFor:";
    EXPECT_EQ(sel_registerName(built.c_str()), "tableView:cellFor:"_sel);
    EXPECT_NE("tableView:cellFor:"_sel, "tableView:cellfor:"_sel);
    EXPECT_STREQ(sel_getName("tableView:cellFor:"_sel), "tableView:cellFor:");
}

TEST(Methods, AddIsRefusedForAnOwnSelectorButOverridesAnInheritedOne)
{
    Class base = makeClass(NSObject::class_(), "AddBase");
    Class sub = makeClass(base, "AddSub");
    ASSERT_TRUE(class_addMethod(base, "value"_sel, imp_cast(&returnsOne), "q@:"));

    EXPECT_FALSE(class_addMethod(base, "value"_sel, imp_cast(&returnsTwo), "q@:"));
    EXPECT_EQ(class_getMethodImplementation(base, "value"_sel), imp_cast(&returnsOne));

    // Only the class's own table decides a refusal, so an inherited "value" does not stop the add,
    // and the superclass keeps its implementation.
    EXPECT_TRUE(class_addMethod(sub, "value"_sel, imp_cast(&returnsTwo), "q@:"));
    EXPECT_EQ(class_getMethodImplementation(sub, "value"_sel), imp_cast(&returnsTwo));
    EXPECT_EQ(class_getMethodImplementation(base, "value"_sel), imp_cast(&returnsOne));

    // The return value is the class's own previous implementation. Where it had none, the method
    // is added and nullptr comes back.
    EXPECT_EQ(class_replaceMethod(sub, "value"_sel, imp_cast(&returnsThree), "q@:"), imp_cast(&returnsTwo));
    EXPECT_EQ(class_replaceMethod(sub, "other"_sel, imp_cast(&returnsThree), "q@:"), nullptr) << "added";
    EXPECT_FALSE(class_addMethod(nullptr, "value"_sel, imp_cast(&returnsOne), "q@:"));
    EXPECT_FALSE(class_addMethod(sub, "fresh"_sel, nullptr, "q@:"));

    // Only the class's own methods are listed: "value", replaced in place, then "other". The
    // refused "fresh" left no entry, hence two. The array has a null after its last entry, so
    // own[2] may be read, and the caller must free it.
    unsigned count = 0;
    Method* own = class_copyMethodList(sub, &count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(method_getName(own[0]), "value"_sel);
    EXPECT_EQ(method_getName(own[1]), "other"_sel);
    EXPECT_EQ(own[2], nullptr);
    free(own);
}

TEST(Methods, AreLookedUpThroughTheSuperclassChain)
{
    Class base = makeClass(NSObject::class_(), "ChainBase");
    Class mid = makeClass(base, "ChainMid");
    Class leaf = makeClass(mid, "ChainLeaf");
    class_addMethod(base, "value"_sel, imp_cast(&returnsOne), "q@:");
    // Class methods go into the metaclass's table; the leaf finds this one through its own
    // metaclass, then the middle's, then the base's.
    class_addMethod(metaclassOf(base), "make"_sel, imp_cast(&returnsTwo), "q@:");

    Method found = class_getInstanceMethod(leaf, "value"_sel);
    ASSERT_NE(found, nullptr);
    // The same Method comes back from both classes: inheriting does not copy the entry, so
    // changing it through the leaf would change the base.
    EXPECT_EQ(found, class_getInstanceMethod(base, "value"_sel));
    EXPECT_STREQ(method_getTypeEncoding(found), "q@:");
    EXPECT_EQ(class_getClassMethod(leaf, "make"_sel), class_getInstanceMethod(metaclassOf(base), "make"_sel));
    EXPECT_EQ(objc_send<long>(leaf, "make"_sel), 2);
    EXPECT_EQ(class_getInstanceMethod(leaf, "nothing"_sel), nullptr);

    // A method added in the middle later is found first.
    class_addMethod(mid, "value"_sel, imp_cast(&returnsThree), "q@:");
    id obj = class_createInstance(leaf, 0);
    EXPECT_EQ(objc_send<long>(obj, "value"_sel), 3);
    EXPECT_TRUE(class_removeMethod_np(mid, "value"_sel));
    EXPECT_EQ(objc_send<long>(obj, "value"_sel), 1);
    objc_release(obj);
}

// Sends are answered from a per-class cache; every change to any method
// table is seen by the very next send, through objc_msgSend's fast path and
// the platform's own sends alike.
TEST(Sends, SeeEveryMethodTableChangeAtTheNextSend)
{
    Class base = makeClass(NSObject::class_(), "CacheBase");
    Class leaf = makeClass(base, "CacheLeaf");
    class_addMethod(base, "value"_sel, imp_cast(&returnsOne), "q@:");
    id obj = class_createInstance(leaf, 0);
    // objc_msgSend has to be called through a pointer of the method's own type, so that arguments
    // and result are passed as the method expects.
    auto send = reinterpret_cast<long (*)(id, SEL)>(objc_msgSend);
    // Sends the message by both routes, requires them to agree and returns the answer.
    auto both = [&] {
        long viaSend = send(obj, "value"_sel);
        EXPECT_EQ(objc_send<long>(obj, "value"_sel), viaSend);
        return viaSend;
    };

    ASSERT_EQ(both(), 1);
    ASSERT_EQ(both(), 1) << "answered again from the cache";
    class_addMethod(leaf, "value"_sel, imp_cast(&returnsTwo), "q@:");
    EXPECT_EQ(both(), 2) << "an override added after the inherited method was cached";
    class_replaceMethod(leaf, "value"_sel, imp_cast(&returnsThree), "q@:");
    EXPECT_EQ(both(), 3) << "a replaced method";
    // This changes the entry in place, with no add or replace on the class. The lookup yields the
    // leaf's own override, so the base is untouched.
    method_setImplementation(class_getInstanceMethod(leaf, "value"_sel), imp_cast(&returnsOne));
    EXPECT_EQ(both(), 1) << "a method given another implementation";
    // Both tables change before the next send. The removed override and the base's old method each
    // answered 1, so 2 can come only from the base's new method.
    class_removeMethod_np(leaf, "value"_sel);
    class_replaceMethod(base, "value"_sel, imp_cast(&returnsTwo), "q@:");
    EXPECT_EQ(both(), 2) << "the superclass's, once the override is gone";

    // Enough selectors to outgrow the cache several times over, each still
    // answered by its own method.
    std::vector<SEL> many;
    // Even numbers answer 2 and odd ones 1, so an answer taken from a neighbouring selector shows.
    // The methods sit on the base while the receiver is a leaf instance.
    for (int i = 0; i < 200; ++i) {
        many.push_back(sel_registerName(("cached" + std::to_string(i)).c_str()));
        class_addMethod(base, many.back(), i % 2 ? imp_cast(&returnsOne) : imp_cast(&returnsTwo), "q@:");
    }
    // The second round asks for every selector again after all 200 have been sent once.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(send(obj, many[i]), i % 2 ? 1 : 2) << i;
    objc_release(obj);
}

TEST(Methods, RespondsToSelectorFollowsTheTables)
{
    Class base = makeClass(NSObject::class_(), "RespondsBase");
    Class sub = makeClass(base, "RespondsSub");
    class_addMethod(base, "value"_sel, imp_cast(&returnsOne), "q@:");
    auto* obj = reinterpret_cast<NSObject*>(class_createInstance(sub, 0));

    EXPECT_TRUE(obj->respondsToSelector("value"_sel));
    EXPECT_TRUE(obj->respondsToSelector("retain"_sel));
    EXPECT_FALSE(obj->respondsToSelector("missing"_sel));
    EXPECT_TRUE(objc_send<bool>(sub, "instancesRespondToSelector:"_sel, "value"_sel));
    EXPECT_FALSE(objc_send<bool>(sub, "instancesRespondToSelector:"_sel, "missing"_sel));
    EXPECT_TRUE(NSObject::instancesRespondToSelector(sub, "value"_sel));
    // A class object answers class methods, and the root's instance methods.
    EXPECT_TRUE(objc_send<bool>(sub, "respondsToSelector:"_sel, "alloc"_sel));
    // "value" is an instance method of the base, absent from the metaclass chain and from
    // NSObject, so the class object does not answer it although its instances do.
    EXPECT_FALSE(objc_send<bool>(sub, "respondsToSelector:"_sel, "value"_sel));
    obj->release();
}

// At 32 bytes this is too large for the result registers on x86-64, so it is returned in memory.
struct Quad {
    double a, b, c, d;
};

Quad makeQuad(id, SEL, double base, long step) { return Quad { base, base + step, base + 2 * step, base + 3 * step }; }
const char* pickText(id, SEL, bool first, const char* a, const char* b) { return first ? a : b; }

TEST(Sends, CallWithTheTypesGivenAndGiveZeroForNil)
{
    Class cls = makeClass(NSObject::class_(), "TypedSends");
    class_addMethod(cls, "quadFrom:step:"_sel, imp_cast(&makeQuad), "{Quad=dddd}@:dq");
    class_addMethod(cls, "pick:a:b:"_sel, imp_cast(&pickText), "*@:B**");
    id obj = class_createInstance(cls, 0);

    Quad q = objc_send<Quad>(obj, "quadFrom:step:"_sel, 0.5, 2L);
    // From 0.5 and 2 the fields are 0.5, 2.5, 4.5 and 6.5; the last one is right only if both
    // arguments arrived.
    EXPECT_DOUBLE_EQ(q.d, 6.5);
    EXPECT_STREQ(objc_send<const char*>(obj, "pick:a:b:"_sel, false, "a", "b"), "b");

    id none = nullptr;
    Quad zero = objc_send<Quad>(none, "quadFrom:step:"_sel, 0.5, 2L);
    EXPECT_EQ(zero.a + zero.b + zero.c + zero.d, 0.0);
    EXPECT_EQ(objc_send<double>(none, "anything"_sel), 0.0);
    // With true, the method itself would give "a", so nullptr shows that nothing was called.
    EXPECT_EQ(objc_send<const char*>(none, "pick:a:b:"_sel, true, "a", "b"), nullptr);
    objc_release(obj);
}

TEST(SendsDeathTest, AnUnrecognisedSelectorAbortsNamingIt)
{
    Class cls = makeClass(NSObject::class_(), "Unrecognising");
    id obj = class_createInstance(cls, 0);
    // The death test runs the statement in a child process, so this process survives the abort and
    // still has to release the object.
    EXPECT_DEATH(objc_send<void>(obj, "noSuchMessage:"_sel, 1), "does not respond to noSuchMessage:");
    objc_release(obj);
}

} // namespace
