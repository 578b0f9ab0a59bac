// Reference counts, autorelease scopes, dealloc through the method table
// and live instance counts.
#include <objc/NSObject.h>

#include <gtest/gtest.h>

#include "FreshClass.h"

#include <string>
#include <vector>

// A C++ platform class whose destructor is observable.
class TrackedThing : public NSObject {
    OBJC_INTERFACE(TrackedThing)
public:
    static inline int destroyed = 0;
    // Heap storage, so a destructor that never runs shows up as a leak
    // under the sanitizers too.
    std::string payload = std::string(64, 'x');
    ~TrackedThing() { ++destroyed; }
};
OBJC_IMPLEMENT(TrackedThing, NSObject, nullptr)

namespace {

long live() { return objc_liveInstanceCount(TrackedThing::class_()); }

TEST(Memory, ReleaseOfTheLastReferenceRunsTheCxxDestructor)
{
    const int before = TrackedThing::destroyed;
    const long liveBefore = live();
    TrackedThing* thing = TrackedThing::alloc();
    EXPECT_EQ(thing->retainCount(), 1);
    EXPECT_EQ(live(), liveBefore + 1);

    thing->retain();
    EXPECT_EQ(thing->retainCount(), 2);
    thing->release();
    EXPECT_EQ(TrackedThing::destroyed, before);
    thing->release();
    EXPECT_EQ(TrackedThing::destroyed, before + 1);
    EXPECT_EQ(live(), liveBefore);
}

TEST(Memory, NestedPoolsReleaseWhatWasAutoreleasedInsideThemAtTheirDrain)
{
    const long liveBefore = live();
    auto* outer = NSAutoreleasePool::alloc()->init();
    TrackedThing* outerThing = TrackedThing::alloc();
    outerThing->autorelease();
    TrackedThing* twice = TrackedThing::alloc();
    twice->retain();
    twice->autorelease();
    twice->autorelease();

    auto* inner = NSAutoreleasePool::alloc()->init();
    TrackedThing* innerThing = TrackedThing::alloc();
    innerThing->autorelease();
    {
        AutoreleaseScope scope;
        TrackedThing::alloc()->autorelease();
        EXPECT_EQ(live(), liveBefore + 4);
    }
    EXPECT_EQ(live(), liveBefore + 3);
    inner->drain();
    EXPECT_EQ(live(), liveBefore + 2) << "the inner pool's object only";
    EXPECT_EQ(outerThing->retainCount(), 1);
    EXPECT_EQ(twice->retainCount(), 2);

    outer->drain();
    EXPECT_EQ(live(), liveBefore) << "autoreleased twice, released twice";
    EXPECT_EQ(objc_liveInstanceCount(NSAutoreleasePool::class_()), 0);
}

// Releasing an object at the end of a scope may autorelease more (its
// teardown does); those die in the same scope.
TrackedThing* heldByOwner = nullptr;
void ownerDealloc(id self, SEL sel)
{
    heldByOwner->autorelease();
    heldByOwner = nullptr;
    IMP super = class_getMethodImplementation(class_getSuperclass(object_getClass(self)), sel);
    reinterpret_cast<void (*)(id, SEL)>(super)(self, sel);
}

TEST(Memory, ObjectsAutoreleasedWhileAScopeEndsDieInThatScope)
{
    Class owner = makeClass(NSObject::class_(), "Owner");
    class_addMethod(owner, "dealloc"_sel, imp_cast(&ownerDealloc), "v@:");
    const long liveBefore = live();
    {
        AutoreleaseScope outer;
        TrackedThing::alloc()->autorelease();
        {
            AutoreleaseScope inner;
            heldByOwner = TrackedThing::alloc();
            objc_autorelease(class_createInstance(owner, 0));
        }
        EXPECT_EQ(live(), liveBefore + 1);
        EXPECT_EQ(objc_liveInstanceCount(owner), 0);
    }
    EXPECT_EQ(live(), liveBefore);
}

// A run-time subclass of a C++ class whose dealloc is replaced: the
// replacement runs on the last release, and the base teardown still frees
// the object and runs the C++ destructor.
int customDeallocs = 0;
void countingDealloc(id self, SEL sel)
{
    ++customDeallocs;
    IMP super = class_getMethodImplementation(class_getSuperclass(object_getClass(self)), sel);
    reinterpret_cast<void (*)(id, SEL)>(super)(self, sel);
}

TEST(Memory, AReplacedDeallocRunsAndTheBaseStillFrees)
{
    Class sub = makeClass(TrackedThing::class_(), "TrackedSub");
    class_addMethod(sub, "dealloc"_sel, imp_cast(&countingDealloc), "v@:");
    const int destroyedBefore = TrackedThing::destroyed;
    const long baseLive = live();
    customDeallocs = 0;

    std::vector<id> objects;
    for (int i = 0; i < 3; ++i)
        objects.push_back(objc_send<id>(objc_send<id>(sub, "alloc"_sel), "init"_sel));
    EXPECT_EQ(objc_liveInstanceCount(sub), 3);
    EXPECT_EQ(live(), baseLive) << "counted under the most derived class";
    EXPECT_EQ(reinterpret_cast<TrackedThing*>(objects[0])->payload.size(), 64u) << "C++ storage built";

    for (id obj : objects)
        objc_release(obj);
    EXPECT_EQ(customDeallocs, 3);
    EXPECT_EQ(TrackedThing::destroyed, destroyedBefore + 3);
    EXPECT_EQ(objc_liveInstanceCount(sub), 0);
}

// Teardown code often hands `self` to something that retains and releases
// it; that must not start a second dealloc.
int reentrantDeallocs = 0;
void retainingDealloc(id self, SEL sel)
{
    ++reentrantDeallocs;
    objc_release(objc_retain(self));
    IMP super = class_getMethodImplementation(class_getSuperclass(object_getClass(self)), sel);
    reinterpret_cast<void (*)(id, SEL)>(super)(self, sel);
}

TEST(Memory, RetainAndReleaseDuringDeallocDoNotDeallocAgain)
{
    Class cls = makeClass(TrackedThing::class_(), "RetainsInDealloc");
    class_addMethod(cls, "dealloc"_sel, imp_cast(&retainingDealloc), "v@:");
    reentrantDeallocs = 0;

    objc_release(class_createInstance(cls, 0));
    EXPECT_EQ(reentrantDeallocs, 1);
    EXPECT_EQ(objc_liveInstanceCount(cls), 0);
}

// Immortal objects are never freed; a global keeps this one reachable.
TrackedThing* immortalThing = nullptr;

TEST(Memory, ImmortalObjectsAndClassesIgnoreRetainAndRelease)
{
    if (!immortalThing)
        immortalThing = TrackedThing::alloc();
    TrackedThing* thing = immortalThing;
    objc_makeImmortal_np(thing);
    const long count = thing->retainCount();
    for (int i = 0; i < 3; ++i)
        thing->release();
    thing->retain();
    EXPECT_EQ(thing->retainCount(), count);

    id cls = reinterpret_cast<id>(TrackedThing::class_());
    objc_release(cls);
    EXPECT_EQ(objc_retain(cls), cls);
    EXPECT_EQ(objc_getClass("TrackedThing"), TrackedThing::class_());
}

TEST(MemoryDeathTest, OverReleaseAbortsNamingTheClass)
{
    EXPECT_DEATH(
        {
            TrackedThing* thing = TrackedThing::alloc();
            objc_retainCount(thing);
            thing->objcRetainCount = 0; // as if released once too often
            objc_release(thing);
        },
        "over-release of TrackedThing");
}

} // namespace
