// Classes by name, as text.
#pragma once

#include <CoreFoundation/CFBase.h>

#include <objc/runtime.h>

extern "C" {
// The name of `aClass` as a new autoreleased string; nil for a nil class.
CFStringRef NSStringFromClass(Class aClass);
// The class registered under `aClassName`, or nil when there is none (or
// the name is nil or holds a NUL byte).
Class NSClassFromString(CFStringRef aClassName);
}
