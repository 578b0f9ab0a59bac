// Class names as strings, over the runtime's registry.
#include <Foundation/NSObjCRuntime.h>
#include <Foundation/NSString.h>

CFStringRef NSStringFromClass(Class aClass)
{
    if (aClass == nullptr)
        return nullptr;
    return NSString::stringWithUTF8String(class_getName(aClass));
}

Class NSClassFromString(CFStringRef aClassName)
{
    // The lookup takes a C string, which ends at the first NUL, so a longer name could otherwise
    // match the class named by its beginning.
    if (aClassName == nullptr || aClassName->str().find('\0') != std::string::npos)
        return nullptr;
    return objc_getClass(aClassName->UTF8String());
}
