// Type encodings from C++ types: what the runtime writes for a method's
// result and arguments ("v@:@" for void (id, SEL, id)), derived from the
// function's own type so that no encoding is typed by hand and a method
// added with one can never disagree with its implementation.
//
// Reads only the runtime's, Core Foundation's and CoreGraphics' C headers.
#pragma once

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreGraphics/CGGeometry.h>
#include <objc/runtime.h>

#include <type_traits>

namespace inkwisp {

// The code of one type, and whether there is one: a type without a code
// (a struct the runtime was not told of) cannot be checked or declared.
template <typename T, typename = void> struct TypeCode {
    static constexpr bool known = false;
    static constexpr char text[] = "?";
};

#define INKWISP_TYPE_CODE(type, code)                                                                                  \
    template <> struct TypeCode<type> {                                                                                \
        static constexpr bool known = true;                                                                            \
        static constexpr char text[] = code;                                                                           \
    }

INKWISP_TYPE_CODE(void, "v");
INKWISP_TYPE_CODE(id, "@");
INKWISP_TYPE_CODE(Class, "#");
INKWISP_TYPE_CODE(SEL, ":");
INKWISP_TYPE_CODE(bool, "B");
INKWISP_TYPE_CODE(char, "c");
INKWISP_TYPE_CODE(unsigned char, "C");
INKWISP_TYPE_CODE(short, "s");
INKWISP_TYPE_CODE(unsigned short, "S");
INKWISP_TYPE_CODE(int, "i");
INKWISP_TYPE_CODE(unsigned int, "I");
INKWISP_TYPE_CODE(long, "q");
INKWISP_TYPE_CODE(unsigned long, "Q");
INKWISP_TYPE_CODE(long long, "q");
INKWISP_TYPE_CODE(unsigned long long, "Q");
INKWISP_TYPE_CODE(float, "f");
INKWISP_TYPE_CODE(double, "d");
INKWISP_TYPE_CODE(const char*, "*");
INKWISP_TYPE_CODE(char*, "*");
INKWISP_TYPE_CODE(CGPoint, "{CGPoint=dd}");
INKWISP_TYPE_CODE(CGSize, "{CGSize=dd}");
INKWISP_TYPE_CODE(CGRect, "{CGRect={CGPoint=dd}{CGSize=dd}}");

#undef INKWISP_TYPE_CODE

// Core Foundation references are objects, and so is an untyped value taken
// from a collection of them.
template <typename T>
inline constexpr bool isObjectReference
    = std::is_same_v<
          T,
          CFStringRef> || std::is_same_v<T, CFMutableStringRef> || std::is_same_v<T, CFArrayRef> || std::is_same_v<T, CFMutableArrayRef> || std::is_same_v<T, CFDictionaryRef> || std::is_same_v<T, CFMutableDictionaryRef> || std::is_same_v<T, CFTypeRef> || std::is_same_v<T, void*>;

template <typename T> struct TypeCode<T, std::enable_if_t<isObjectReference<T>>> {
    static constexpr bool known = true;
    static constexpr char text[] = "@";
};

// A method's encoding: its result, the receiver and selector, then its
// arguments.
template <typename R, typename... Args> struct MethodEncoding {
    static constexpr bool known = TypeCode<R>::known && (TypeCode<Args>::known && ...);
    static constexpr unsigned long length
        = sizeof(TypeCode<R>::text) - 1 + 2 + (0 + ... + (sizeof(TypeCode<Args>::text) - 1));

    struct Text {
        char chars[length + 1];
    };

    static constexpr Text make()
    {
        Text out {};
        unsigned long n = 0;
        auto put = [&out, &n](const char* code) {
            while (*code != '\0')
                out.chars[n++] = *code++;
        };
        put(TypeCode<R>::text);
        put("@:");
        (put(TypeCode<Args>::text), ...);
        out.chars[n] = '\0';
        return out;
    }

    static constexpr Text text = make();
};

// The encoding of an implementation function R (id, SEL, Args...).
template <typename R, typename Self, typename... Args> constexpr const char* encodingOf(R (*)(Self, SEL, Args...))
{
    static_assert(MethodEncoding<R, Args...>::known, "a type of this method has no encoding");
    return MethodEncoding<R, Args...>::text.chars;
}

} // namespace inkwisp
