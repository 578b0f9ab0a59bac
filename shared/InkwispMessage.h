// Messages from the plug-ins: one typed send over the runtime's
// objc_msgSend, and C declarations of the few Foundation and UIKit
// functions whose own headers are Objective-C. Reads only the runtime's and
// Core Foundation's C headers, so the same text builds for a phone and for
// the development platform.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <objc/message.h>
#include <objc/runtime.h>

#include <type_traits>

namespace inkwisp {

// Whether a result of type R comes back in memory through a pointer the
// caller passes, which on x86-64 needs objc_msgSend_stret: a struct larger
// than 16 bytes. On arm64 objc_msgSend returns every type.
template <typename R>
inline constexpr bool resultInMemory()
{
#if defined(__x86_64__)
    if constexpr (std::is_class_v<R>)
        return sizeof(R) > 16;
    return false;
#elif defined(__aarch64__) || defined(__arm64__)
    return false;
#else
#error "messages are written for x86-64 and arm64 only"
#endif
}

// Sends `op` to `receiver` with `args` and returns its result as R. The
// arguments travel as the types they have here, so write each with the
// method's exact parameter type (NSUInteger as unsigned long, a flag as
// BOOL, a CGFloat as double). A message to nil runs nothing and gives a
// zero R, structs included.
template <typename R = void, typename... Args>
inline R msg(const void* receiver, SEL op, Args... args)
{
    if (receiver == nullptr) {
        if constexpr (std::is_void_v<R>)
            return;
        else
            return R {};
    }
    id self = static_cast<id>(const_cast<void*>(receiver));
    using Send = R (*)(id, SEL, Args...);
#if defined(__x86_64__)
    if constexpr (resultInMemory<R>())
        return reinterpret_cast<Send>(objc_msgSend_stret)(self, op, args...);
#endif
    return reinterpret_cast<Send>(objc_msgSend)(self, op, args...);
}

// @selector(name), @class(name) and an implementation from a function.
inline SEL sel(const char* name) { return sel_registerName(name); }
inline Class cls(const char* name) { return objc_getClass(name); }
template <typename F>
inline IMP imp(F function)
{
    return reinterpret_cast<IMP>(function);
}

} // namespace inkwisp

extern "C" {
// Writes one line to the system log; `format` is an NSString format.
void NSLog(CFStringRef format, ...);
// The name of a class as a new autoreleased string, and the class of a
// name (nil when there is none).
CFStringRef NSStringFromClass(Class aClass);
Class NSClassFromString(CFStringRef aClassName);
// A picture of the screen as it is now, as a UIImage owned by the caller;
// nil when there is none.
id _UICreateScreenUIImage(void);
}
