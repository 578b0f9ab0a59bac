// Core Foundation's base types. Core Foundation objects are platform
// objects (toll-free): a CFStringRef is an NSString*.
#pragma once

#include <Foundation/NSString.h>

using CFIndex = long;
using Boolean = bool;
using CFTypeRef = const void*;
using CFStringRef = const NSString*;
using CFAllocatorRef = const void*;

inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
