// Immutable strings.
#pragma once

#include <CoreFoundation/CFBase.h>

typedef UInt32 CFStringEncoding;
enum {
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100,
};

typedef CF_OPTIONS(CFOptionFlags, CFStringCompareFlags) {
    kCFCompareCaseInsensitive = 1,
};

// The string for a literal: the same object for the same text, never
// released. Use it through CFSTR.
CF_EXPORT CFStringRef __CFStringMakeConstantString(const char* cStr);
#if defined(__APPLE__) && defined(__has_builtin)
#if __has_builtin(__builtin___CFStringMakeConstantString)
#define CFSTR(cStr) ((CFStringRef)__builtin___CFStringMakeConstantString("" cStr ""))
#endif
#endif
#ifndef CFSTR
#define CFSTR(cStr) __CFStringMakeConstantString("" cStr "")
#endif

// New strings, owned by the caller; NULL when the bytes are not valid in
// the encoding.
CF_EXPORT CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
CF_EXPORT CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                              CFStringEncoding encoding, Boolean isExternalRepresentation);
CF_EXPORT CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef theString);

CF_EXPORT CFIndex CFStringGetLength(CFStringRef theString);
// Copies the text with a terminating NUL; false when it does not fit.
CF_EXPORT Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                                     CFStringEncoding encoding);
// The text without copying, or NULL when it is not at hand in that form.
CF_EXPORT const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding);
// The first occurrence of stringToFind; {kCFNotFound, 0} when absent.
CF_EXPORT CFRange CFStringFind(CFStringRef theString, CFStringRef stringToFind, CFStringCompareFlags compareOptions);
