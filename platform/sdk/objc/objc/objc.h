// The object runtime's base types: classes, objects, selectors and
// implementations, as a phone's runtime declares them for C and C++.
#pragma once

#ifdef __cplusplus
#define OBJC_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define OBJC_EXPORT extern __attribute__((visibility("default")))
#endif

typedef struct objc_class* Class;

// Every object starts with its class.
struct objc_object {
    Class isa;
};
typedef struct objc_object* id;

typedef struct objc_selector* SEL;

// An implementation: cast it to its real signature, R (*)(id, SEL, ...),
// before calling it.
typedef void (*IMP)(void);

// On 64-bit phones BOOL is the language's own bool.
#ifndef __cplusplus
#include <stdbool.h>
#endif
typedef bool BOOL;
#define YES ((BOOL)1)
#define NO ((BOOL)0)

#ifndef nil
#ifdef __cplusplus
#define nil nullptr
#else
#define nil ((void*)0)
#endif
#endif
#ifndef Nil
#define Nil nil
#endif

// Equal names give the same selector.
OBJC_EXPORT SEL sel_registerName(const char* str);
OBJC_EXPORT const char* sel_getName(SEL sel);
