// The object runtime: classes registered by name, interned selectors, method
// tables with type encodings, reference counting and autorelease scopes.
//
// Every object starts with `isa` (its most derived class) and a reference
// count. Classes are objects too: a class's `isa` is its metaclass, whose
// method table holds the class methods, so a message to a class is looked up
// exactly like a message to an instance.
//
// C++ classes of the platform derive from NSObject and register with
// OBJC_IMPLEMENT (see NSObject.h); classes made at run time by name
// (objc_allocateClassPair) inherit their superclass's storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct objc_class;
struct objc_object;
struct objc_selector;
struct objc_method;

using Class = objc_class*;
using id = objc_object*;
using SEL = const objc_selector*;
using Method = objc_method*;
// An implementation: cast to its real signature, `R (*)(id, SEL, Args...)`,
// before calling it.
using IMP = void (*)();
using BOOL = bool;
inline constexpr BOOL YES = true;
inline constexpr BOOL NO = false;
#define nil nullptr
#define Nil nullptr

struct objc_object {
    Class isa;
    // Owned references; class objects and immortal constants ignore it.
    long objcRetainCount;
};

extern "C" {

// Selectors are interned: equal names give the same SEL.
SEL sel_registerName(const char* name);
const char* sel_getName(SEL sel);

// Classes.
Class objc_getClass(const char* name);
Class objc_lookUpClass(const char* name);
// Makes a class that is not yet visible by name; registerClassPair publishes
// it. Returns nil when a class of that name exists. Instances use the
// superclass's storage.
Class objc_allocateClassPair(Class superclass, const char* name, size_t extraBytes);
void objc_registerClassPair(Class cls);
// Makes a class unreachable by name again; for hosts that decide which of
// their classes a process offers. Existing instances stay valid.
void objc_unregisterClass_np(Class cls);

const char* class_getName(Class cls);
Class class_getSuperclass(Class cls);
Class object_getClass(id obj);
BOOL class_isMetaClass(Class cls);

// Adds a method to `cls` itself. False, and nothing changed, when `cls`
// already has its own method of that name; an inherited one is overridden.
BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types);
// Sets the class's own method, adding it when missing; returns the previous
// own implementation or nil.
IMP class_replaceMethod(Class cls, SEL name, IMP imp, const char* types);
// Removes the class's own method; platform extension for hosts and tests.
BOOL class_removeMethod_np(Class cls, SEL name);

// Looks the selector up through the superclass chain; nil when nothing
// implements it.
Method class_getInstanceMethod(Class cls, SEL name);
Method class_getClassMethod(Class cls, SEL name);
IMP class_getMethodImplementation(Class cls, SEL name);
BOOL class_respondsToSelector(Class cls, SEL name);
// The class's own methods (not inherited ones); free() the array.
Method* class_copyMethodList(Class cls, unsigned int* outCount);

SEL method_getName(Method m);
IMP method_getImplementation(Method m);
const char* method_getTypeEncoding(Method m);
IMP method_setImplementation(Method m, IMP imp);

// Instances. createInstance gives an object with a count of one.
id class_createInstance(Class cls, size_t extraBytes);
// Runs the C++ teardown and frees the storage; the base `dealloc` calls it.
void object_dispose(id obj);

// Number of live instances whose most derived class is `cls`.
long objc_liveInstanceCount(Class cls);

// Message lookup for the receiver's class; nil when nothing answers.
IMP objc_msg_lookup(id receiver, SEL op);
[[noreturn]] void objc_unrecognizedSelector(id receiver, SEL op);

// Reference counting.
id objc_retain(id obj);
void objc_release(id obj);
id objc_autorelease(id obj);
long objc_retainCount(id obj);
// Objects that are never released (constants, shared singletons).
void objc_makeImmortal_np(id obj);

void* objc_autoreleasePoolPush(void);
void objc_autoreleasePoolPop(void* token);

// For C++ classes: registers a class whose instances are C++ objects of the
// given size, built and torn down by the two functions.
Class objc_registerCxxClass(const char* name, Class superclass, size_t size,
                            void (*construct)(void*), void (*destruct)(void*));
}

// A typed message send: looks the selector up in the receiver's class and
// calls the implementation with the given argument types. A message to nil
// does nothing and returns a zero value.
template <typename R = void, typename... Args>
inline R objc_send(const void* receiver, SEL op, Args... args)
{
    if (receiver == nullptr) {
        if constexpr (std::is_void_v<R>)
            return;
        else
            return R {};
    }
    id self = static_cast<id>(const_cast<void*>(receiver));
    IMP imp = objc_msg_lookup(self, op);
    if (imp == nullptr)
        objc_unrecognizedSelector(self, op);
    return reinterpret_cast<R (*)(id, SEL, Args...)>(imp)(self, op, args...);
}

// "name:with:"_sel reads like @selector(name:with:).
inline SEL operator""_sel(const char* name, size_t) { return sel_registerName(name); }

template <typename F>
inline IMP imp_cast(F f) { return reinterpret_cast<IMP>(f); }
