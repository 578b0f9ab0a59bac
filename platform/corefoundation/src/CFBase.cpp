// Core Foundation objects are platform objects, so retaining one is
// retaining the object. A null reference is ignored.
#include <CoreFoundation/CFBase.h>

CFTypeRef CFRetain(CFTypeRef object)
{
    objc_retain(static_cast<id>(const_cast<void*>(object)));
    return object;
}

void CFRelease(CFTypeRef object) { objc_release(static_cast<id>(const_cast<void*>(object))); }
