// The object runtime's platform side: what the phone's C surface
// (<objc/runtime.h>, <objc/message.h>) does not offer but the platform's
// own libraries, hosts and tests need: reference counting, autorelease
// scopes, registration of C++ classes, live-instance counts, and a typed
// message send for C++ code. What a host changes in the runtime is in
// ObjcHost_np.h.
//
// Every object starts with `isa` (its most derived class) and a reference
// count (objc_object_np). Classes are objects too: a class's `isa` is its
// metaclass, whose method table holds the class methods, so a message to a
// class is looked up exactly like a message to an instance.
//
// C++ classes of the platform derive from NSObject and register with
// OBJC_IMPLEMENT (see NSObject.h); classes made at run time by name
// (objc_allocateClassPair) inherit their superclass's storage.
//
// The runtime sits below the system log, so it has one way to report: a
// programming error (a message nothing answers, an over-release, memory for
// an instance that cannot be had) aborts with one line on stderr. What above
// it can fail at run time reports through the system log (CFSystemLog_np.h).
// The runtime writes no files and decodes no images.
#pragma once

#include <objc/message.h>
#include <objc/runtime.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The storage every object of the platform has, classes included: the
// phone's object header, then the reference count at the same offset for
// all of them. Class objects and immortal constants ignore the count.
struct objc_object_np : objc_object {
    long objcRetainCount;
};

extern "C" {

// Number of live instances whose most derived class is `cls`.
long objc_liveInstanceCount(Class cls);

// Message lookup for the receiver's class; nil when nothing answers.
IMP objc_msg_lookup(id receiver, SEL op);
// Writes the one-line "does not respond" error and aborts.
[[noreturn]] void objc_unrecognizedSelector(id receiver, SEL op);

// Reference counting. createInstance gives an object with a count of one;
// the base `dealloc` runs object_dispose.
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
Class objc_registerCxxClass(const char* name, Class superclass, size_t size, void (*construct)(void*),
                            void (*destruct)(void*));
}

// The type an argument or result of a message has in an implementation's
// signature: a pointer to any object (a platform class, a toll-free Core
// Foundation type, const or not) is `id`, as the phone's runtime declares
// it, and so is a bare nullptr; everything else (Class, SEL, numbers,
// structs, C strings) is itself.
// A send calls the implementation through exactly this signature, and every
// implementation is declared with it, so an indirect-call type check (UBSan's
// -fsanitize=function) sees the types the callee was compiled with.
template <typename T> struct objc_abi_type {
    using type = T;
};
template <typename T>
requires((std::is_pointer_v<
              T> && !std::is_same_v<std::remove_cv_t<T>, Class> && std::is_convertible_v<T, const objc_object*>)
         || std::is_null_pointer_v<T>) struct objc_abi_type<T> {
    using type = id;
};
template <typename T> using objc_abi_t = typename objc_abi_type<T>::type;

template <typename T> inline objc_abi_t<T> objc_to_abi(T value)
{
    if constexpr (std::is_null_pointer_v<T>)
        return nullptr;
    else if constexpr (std::is_same_v<objc_abi_t<T>, id> && !std::is_same_v<T, id>)
        return const_cast<objc_object*>(static_cast<const objc_object*>(value));
    else
        return value;
}

// A typed message send for the platform's C++ code: looks the selector up
// in the receiver's class and calls the implementation with the given
// argument types. A message to nil does nothing and returns a zero value.
template <typename R = void, typename... Args> inline R objc_send(const void* receiver, SEL op, Args... args)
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
    using Implementation = objc_abi_t<R> (*)(id, SEL, objc_abi_t<Args>...);
    auto call = reinterpret_cast<Implementation>(imp);
    if constexpr (std::is_void_v<R>)
        call(self, op, objc_to_abi(args)...);
    else if constexpr (std::is_same_v<objc_abi_t<R>, id> && !std::is_same_v<R, id>)
        return static_cast<R>(call(self, op, objc_to_abi(args)...));
    else
        return call(self, op, objc_to_abi(args)...);
}

// "name:with:"_sel reads like @selector(name:with:).
inline SEL operator""_sel(const char* name, size_t) { return sel_registerName(name); }

// Whether a function has an implementation's signature: receiver, selector,
// then arguments and result in their objc_abi_t form.
template <typename F> inline constexpr bool objc_is_implementation = false;
template <typename R, typename... Args>
inline constexpr bool objc_is_implementation<R (*)(id, SEL, Args...)>
    // NOLINTNEXTLINE(misc-redundant-expression): a fold over the types, not one operand twice
    = std::is_same_v<R, objc_abi_t<R>> && (std::is_same_v<Args, objc_abi_t<Args>> && ...);
template <typename R, typename... Args>
inline constexpr bool
    objc_is_implementation<R (*)(id, SEL, Args..., ...)> = objc_is_implementation<R (*)(id, SEL, Args...)>;

template <typename F> inline IMP imp_cast(F f)
{
    static_assert(objc_is_implementation<F>,
                  "an implementation takes (id, SEL, ...) with every object argument and result as id");
    return reinterpret_cast<IMP>(f);
}
