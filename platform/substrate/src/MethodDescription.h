// How the hooking platform names a method in its log lines.
#pragma once

#include <objc/runtime.h>

#include <string>

namespace substrate {

// "-[Class selector]" for an instance method, "+[Class selector]" when
// `cls` is a metaclass.
inline std::string methodDescription(Class cls, SEL sel)
{
    return std::string(class_isMetaClass(cls) ? "+[" : "-[") + class_getName(cls) + " " + sel_getName(sel) + "]";
}

} // namespace substrate
