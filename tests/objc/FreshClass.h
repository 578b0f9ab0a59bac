// Run-time classes for runtime tests.
#pragma once

#include <objc/runtime.h>

#include <string>

// A fresh, registered class; the name gets a number so repeated runs in one
// process do not collide.
inline Class makeClass(Class superclass, const std::string& name)
{
    static int classCounter = 0;
    std::string unique = name + std::to_string(++classCounter);
    Class cls = objc_allocateClassPair(superclass, unique.c_str(), 0);
    objc_registerClassPair(cls);
    return cls;
}
