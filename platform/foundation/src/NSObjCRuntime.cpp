// Class names as strings, over the runtime's registry.
#include <Foundation/NSObjCRuntime.h>

NSString* NSStringFromClass(Class cls)
{
    if (cls == nullptr)
        return nullptr;
    return NSString::stringWithUTF8String(class_getName(cls));
}

Class NSClassFromString(const NSString* name)
{
    if (name == nullptr || name->str().find('\0') != std::string::npos)
        return nullptr;
    return objc_getClass(name->UTF8String());
}
