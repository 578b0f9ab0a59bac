// Core Foundation's base types and the functions every object answers.
//
// Every Core Foundation reference is an object of the runtime: a
// CFStringRef can be sent messages as a string object and a string object
// can be passed where a CFStringRef is asked for.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define CF_EXTERN_C_BEGIN extern "C" {
#define CF_EXTERN_C_END }
#define CF_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define CF_EXTERN_C_BEGIN
#define CF_EXTERN_C_END
#define CF_EXPORT extern __attribute__((visibility("default")))
#endif

#define CF_INLINE static __inline__ __attribute__((always_inline))

// Enumerations, written `typedef CF_ENUM(CFIndex, Name) { ... };`. In C++
// Name is an enumeration of its own over `_type`: a function that takes it
// accepts its enumerators and no plain integer. The declaration's leading
// typedef names `_type` once more under a reserved name, since g++ (and
// clang outside system headers) refuses an enumeration with a base inside
// a typedef. In C, Name is `_type` itself. Option sets, written the same
// way with CF_OPTIONS, stay the integer type, so flags combine with | and
// no flags is 0.
#ifdef __cplusplus
#define CF_ENUM(_type, _name)                                                                                          \
    _type __CFEnumBase_##_name;                                                                                        \
    enum _name : _type
#define CF_OPTIONS(_type, _name)                                                                                       \
    _type _name;                                                                                                       \
    enum : _type
#else
#define CF_ENUM(_type, _name)                                                                                          \
    _type _name;                                                                                                       \
    enum
#define CF_OPTIONS(_type, _name)                                                                                       \
    _type _name;                                                                                                       \
    enum
#endif

typedef unsigned char Boolean;
typedef unsigned char UInt8;
typedef unsigned int UInt32;
typedef signed long CFIndex;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFHashCode;
typedef unsigned long CFTypeID;

typedef const void* CFTypeRef;
typedef const struct __CFString* CFStringRef;
typedef struct __CFString* CFMutableStringRef;
typedef const struct __CFAllocator* CFAllocatorRef;

typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;

CF_INLINE CFRange CFRangeMake(CFIndex location, CFIndex length)
{
    CFRange range;
    range.location = location;
    range.length = length;
    return range;
}

// The location a search that found nothing reports.
static const CFIndex kCFNotFound = -1;

// The default allocator; NULL means the same.
CF_EXPORT const CFAllocatorRef kCFAllocatorDefault;

// Retain and release are the object's own; a NULL reference is an error
// on the phone and is ignored here.
CF_EXPORT CFTypeRef CFRetain(CFTypeRef cf);
CF_EXPORT void CFRelease(CFTypeRef cf);
CF_EXPORT CFIndex CFGetRetainCount(CFTypeRef cf);
// Equality and hash as the objects define them (isEqual:, hash).
CF_EXPORT Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
CF_EXPORT CFHashCode CFHash(CFTypeRef cf);
