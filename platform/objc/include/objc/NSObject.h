// NSObject, the root class, and the machinery that ties C++ classes of the
// platform to the runtime.
//
// A platform class is a C++ class deriving from NSObject (directly or not):
//
//     class UIView : public NSObject {
//         OBJC_INTERFACE(UIView)
//     public:
//         UIView* initWithFrame(CGRect frame);
//     };
//     OBJC_IMPLEMENT(UIView, NSObject, nullptr)   // in the .cpp
//
// Members map selectors by joining their keywords with '_' and dropping the
// last colon: `rangeOfString:options:` is `rangeOfString_options`. Members
// that must go through the method table (so hooks and run-time classes see
// them) are sent with objc_send; plain properties are plain members.
#pragma once

#include <objc/runtime_np.h>

#include <new>

class NSString;
template <typename T> struct ObjcCxxStorage;

class NSObject : public objc_object_np {
public:
    static Class class_();
    static NSObject* alloc() { return static_cast<NSObject*>(class_createInstance(class_(), 0)); }
    // [[Cls alloc] init] for any class, by its runtime class.
    static id allocInit(Class cls);

    NSObject* init() { return this; }

    // Sent through the method table, so overrides and hooks run.
    NSObject* retain() { return objc_send<NSObject*>(this, "retain"_sel); }
    void release() { objc_send<void>(this, "release"_sel); }
    NSObject* autorelease() { return objc_send<NSObject*>(this, "autorelease"_sel); }
    long retainCount() const { return objc_retainCount(const_cast<NSObject*>(this)); }

    // The object's most derived class (-class).
    Class getClass() const { return isa; }
    bool isKindOfClass(Class cls) const;
    bool respondsToSelector(SEL sel) const;
    static bool instancesRespondToSelector(Class cls, SEL sel) { return class_respondsToSelector(cls, sel); }

    // Sends `sel` with `object` once, on the main run loop in its default
    // mode, no sooner than `delay` seconds from now. The receiver and object are kept until then.
    // Nothing cancels it. (Defined by Foundation, which owns the run loop.)
    void performSelector_withObject_afterDelay(SEL sel, id object, double delay);

    // Hash and equality for collections, sent through the table ("isEqual:",
    // "hash"); identity unless a class overrides them.
    bool isEqual(const NSObject* other) const;
    size_t hash() const;

protected:
    // No virtual members: an object's address is its `id`, and teardown runs
    // the most derived C++ destructor through its class.
    NSObject() = default;
    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;
    ~NSObject() = default;

    template <typename T> friend struct ObjcCxxStorage;
};

// Retains `value` into `field`, releasing what it held.
template <typename T> inline void objc_assign(T*& field, T* value)
{
    if (field == value)
        return;
    if (value)
        objc_retain(reinterpret_cast<id>(value));
    T* old = field;
    field = value;
    if (old)
        objc_release(reinterpret_cast<id>(old));
}

// Marks a new object as never released and hands it back: the body of a
// shared-instance accessor, `static T* shared = objc_immortal(T::alloc());`.
template <typename T> inline T* objc_immortal(T* object)
{
    objc_makeImmortal_np(reinterpret_cast<id>(object));
    return object;
}

// How the runtime builds and tears down a T in an instance's storage.
template <typename T> struct ObjcCxxStorage {
    static void construct(void* p) { ::new (p) T; }
    static void destruct(void* p) { static_cast<T*>(p)->~T(); }
    // Registers the class `name` under `superclass`, its instances Ts.
    static Class registerClass(const char* name, Class superclass)
    {
        return objc_registerCxxClass(name, superclass, sizeof(T), &construct, &destruct);
    }
};

#define OBJC_INTERFACE(T)                                                                                              \
public:                                                                                                                \
    static Class class_();                                                                                             \
    static T* alloc() { return static_cast<T*>(class_createInstance(class_(), 0)); }                                   \
                                                                                                                       \
protected:                                                                                                             \
    template <typename> friend struct ::ObjcCxxStorage;                                                                \
                                                                                                                       \
private:

// Defines T::class_(): registers T as the class NAME under SUPER the first
// time it is asked for, then runs SETUP(Class) (a function adding the
// class's table methods, or nullptr). Hosts that offer a class only in some
// processes use this form: the class exists once someone asks for
// T::class_(). A type whose class has another name than its own (Core
// Foundation's toll-free types) gives it as NAME.
#define OBJC_IMPLEMENT_ON_DEMAND_AS(T, NAME, SUPER, SETUP)                                                             \
    Class T::class_()                                                                                                  \
    {                                                                                                                  \
        static Class cls = [] {                                                                                        \
            Class c = ObjcCxxStorage<T>::registerClass(NAME, SUPER::class_());                                         \
            void (*setup)(Class) = SETUP;                                                                              \
            if (setup)                                                                                                 \
                setup(c);                                                                                              \
            return c;                                                                                                  \
        }();                                                                                                           \
        return cls;                                                                                                    \
    }
#define OBJC_IMPLEMENT_ON_DEMAND(T, SUPER, SETUP) OBJC_IMPLEMENT_ON_DEMAND_AS(T, #T, SUPER, SETUP)

// The same, and library load registers the class too, so it can be found by
// name from the start.
#define OBJC_IMPLEMENT_AS(T, NAME, SUPER, SETUP)                                                                       \
    OBJC_IMPLEMENT_ON_DEMAND_AS(T, NAME, SUPER, SETUP)                                                                 \
    [[maybe_unused]] static const Class objc_registered_##T = T::class_();
#define OBJC_IMPLEMENT(T, SUPER, SETUP) OBJC_IMPLEMENT_AS(T, #T, SUPER, SETUP)

// NSAutoreleasePool: `alloc`/`init` opens a scope, `drain` closes it and
// releases what was autoreleased inside. Scopes nest.
class NSAutoreleasePool : public NSObject {
    OBJC_INTERFACE(NSAutoreleasePool)
public:
    NSAutoreleasePool* init();
    void drain();

private:
    void* token_ = nullptr;
};

// A scope object for C++ code: opens a pool, drains it when it ends.
class AutoreleaseScope {
public:
    AutoreleaseScope() : token_(objc_autoreleasePoolPush()) { }
    ~AutoreleaseScope() { objc_autoreleasePoolPop(token_); }
    AutoreleaseScope(const AutoreleaseScope&) = delete;
    AutoreleaseScope& operator=(const AutoreleaseScope&) = delete;

private:
    void* token_;
};
