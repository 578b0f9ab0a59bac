// Messages from the plug-ins: one typed send over the runtime's
// objc_msgSend, selectors registered once each, methods added with the
// encoding of their own C++ type, and C declarations of the few Foundation
// and UIKit functions whose own headers are Objective-C. Reads only the
// runtime's, Core Foundation's and CoreGraphics' C headers, so the same text
// builds for a phone and for the development platform.
#pragma once

#include "InkwispEncoding.h"

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFString.h>
#include <objc/message.h>
#include <objc/runtime.h>

#include <type_traits>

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

namespace inkwisp {

// Whether a result of type R comes back in memory through a pointer the
// caller passes, which on x86-64 needs objc_msgSend_stret: a struct larger
// than 16 bytes. On arm64 objc_msgSend returns every type.
template <typename R> inline constexpr bool resultInMemory()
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

#ifndef NDEBUG
// The codes of a runtime encoding without what a send does not depend on:
// type qualifiers (const, in, out, oneway...) before each type, the frame
// offset after it and the class or block mark after an object's '@'.
// Structs, unions and arrays stay whole.
inline bool isTypeQualifier(char c)
{
    return c == 'r' || c == 'n' || c == 'N' || c == 'o' || c == 'O' || c == 'R' || c == 'V';
}

inline void plainEncoding(const char* c, char* to, unsigned long size)
{
    unsigned long n = 0;
    auto put = [&](char code) {
        if (n + 1 < size)
            to[n++] = code;
    };
    while (*c != '\0') {
        while (isTypeQualifier(*c))
            ++c;
        while (*c == '^')
            put(*c++);
        if (*c == '{' || *c == '(' || *c == '[') {
            int depth = 0;
            do {
                if (*c == '{' || *c == '(' || *c == '[')
                    ++depth;
                else if (*c == '}' || *c == ')' || *c == ']')
                    --depth;
                put(*c++);
            } while (*c != '\0' && depth > 0);
        } else if (*c != '\0') {
            char code = *c++;
            put(code);
            if (code == '@' && *c == '?') {
                ++c;
            } else if (code == '@' && *c == '"') {
                for (++c; *c != '\0' && *c != '"'; ++c) { }
                if (*c == '"')
                    ++c;
            }
        }
        while (*c == '-' || (*c >= '0' && *c <= '9'))
            ++c;
    }
    to[n] = '\0';
}

// Stops the process, with one line naming the message and both encodings,
// when `method` takes other types than R (Args...). A send that ignores the
// result may go to a method with one, unless that result is a struct (which
// changes how it is returned).
template <typename R, typename... Args> inline void checkEncoding(Method method, SEL op, const char* className)
{
    if constexpr (MethodEncoding<R, Args...>::known) {
        const char* types = method_getTypeEncoding(method);
        if (types == nullptr)
            return;
        char actual[256];
        plainEncoding(types, actual, sizeof actual);
        const char* sent = MethodEncoding<R, Args...>::text.chars;
        const char* compared = actual;
        if constexpr (std::is_void_v<R>) {
            if (actual[0] != '{' && actual[0] != '\0') {
                ++sent;
                ++compared;
            }
        }
        for (unsigned long i = 0;; ++i) {
            if (sent[i] != compared[i])
                break;
            if (sent[i] == '\0')
                return;
        }
        NSLog(CFSTR("inkwisp: %s is sent as %s, but the method of %s takes %s"), sel_getName(op),
              MethodEncoding<R, Args...>::text.chars, className, actual);
        __builtin_trap();
    }
}

// The same for a send of `op` to `receiver`; a method the receiver does not
// have is left to the runtime.
template <typename R, typename... Args> inline void checkSend(id receiver, SEL op)
{
    Class receiverClass = object_getClass(receiver);
    if (Method method = class_getInstanceMethod(receiverClass, op))
        checkEncoding<R, Args...>(method, op, class_getName(receiverClass));
}
#endif

// Sends `op` to `receiver` with `args` and returns its result as R. The
// arguments travel as the types they have here, so write each with the
// method's exact parameter type (NSUInteger as unsigned long, a flag as
// BOOL, a CGFloat as double); in a build with assertions a send whose types
// differ from the method's stops the process. A message to nil runs nothing
// and gives a zero R, structs included.
template <typename R = void, typename... Args> inline R msg(const void* receiver, SEL op, Args... args)
{
    if (receiver == nullptr) {
        if constexpr (std::is_void_v<R>)
            return;
        else
            return R {};
    }
    id self = static_cast<id>(const_cast<void*>(receiver));
#ifndef NDEBUG
    checkSend<R, Args...>(self, op);
#endif
    using Send = R (*)(id, SEL, Args...);
#if defined(__x86_64__)
    if constexpr (resultInMemory<R>())
        return reinterpret_cast<Send>(objc_msgSend_stret)(self, op, args...);
#endif
    return reinterpret_cast<Send>(objc_msgSend)(self, op, args...);
}

// The text of a selector, as a template argument.
template <unsigned long N> struct SelectorName {
    char text[N];
    constexpr SelectorName(const char (&name)[N])
    {
        for (unsigned long i = 0; i < N; ++i)
            text[i] = name[i];
    }
};

// @selector(name), written "name"_sel: registered by the first send that
// uses it and kept, so a send never looks its selector up by name again.
// Registering is idempotent, so two threads that race here store the same
// selector.
template <SelectorName Name> inline SEL operator""_sel()
{
    // A copy of the name local to this function, so that no template
    // argument object (which would be exported) is ever addressed.
    static constexpr auto name = Name;
    static SEL cached;
    SEL op = __atomic_load_n(&cached, __ATOMIC_RELAXED);
    if (op == nullptr) {
        op = sel_registerName(name.text);
        __atomic_store_n(&cached, op, __ATOMIC_RELAXED);
    }
    return op;
}

// @class(name); nil when there is none.
inline Class cls(const char* name) { return objc_getClass(name); }

// Adds `function` to `cls` as the method `op`, with the encoding of the
// function's own type; false when the class already has its own method of
// that name. addClassMethod adds it to the class's metaclass.
template <typename R, typename Self, typename... Args>
inline bool addMethod(Class cls, SEL op, R (*function)(Self, SEL, Args...))
{
    return class_addMethod(cls, op, reinterpret_cast<IMP>(function), encodingOf(function));
}

template <typename R, typename Self, typename... Args>
inline bool addClassMethod(Class cls, SEL op, R (*function)(Self, SEL, Args...))
{
    return addMethod(object_getClass(reinterpret_cast<id>(cls)), op, function);
}

// The implementation `cls` has for `op`, typed as `like`, a function of the
// method's type; in a build with assertions a method of another type stops
// the process.
template <typename R, typename... Args>
inline auto implementationOf(Class cls, SEL op, R (*like)(id, SEL, Args...)) -> decltype(like)
{
#ifndef NDEBUG
    if (Method method = class_getInstanceMethod(cls, op))
        checkEncoding<R, Args...>(method, op, class_getName(cls));
#endif
    return reinterpret_cast<decltype(like)>(class_getMethodImplementation(cls, op));
}

} // namespace inkwisp
