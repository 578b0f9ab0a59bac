// Classes by name, as text.
#pragma once

#include <Foundation/NSString.h>

// The name of `cls` as a new autoreleased string; nil for a nil class.
NSString* NSStringFromClass(Class cls);
// The class registered under `name`, or nil when there is none (or `name`
// is nil or holds a NUL byte).
Class NSClassFromString(const NSString* name);
