// The functions every Core Foundation object answers. Every reference is a
// runtime object, so retaining one is retaining the object, and equality
// and hash are the object's own isEqual: and hash, sent through its method
// table. A null reference is ignored.
#include <CoreFoundation/CFBase.h>

#include <objc/NSObject.h>

namespace {

id asId(CFTypeRef cf) { return static_cast<id>(const_cast<void*>(cf)); }

} // namespace

const CFAllocatorRef kCFAllocatorDefault = nullptr;

CFTypeRef CFRetain(CFTypeRef cf)
{
    objc_retain(asId(cf));
    return cf;
}

void CFRelease(CFTypeRef cf) { objc_release(asId(cf)); }

CFIndex CFGetRetainCount(CFTypeRef cf) { return objc_retainCount(asId(cf)); }

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2)
{
    if (cf1 == cf2)
        return true;
    if (!cf1 || !cf2)
        return false;
    return objc_send<bool>(cf1, "isEqual:"_sel, asId(cf2));
}

CFHashCode CFHash(CFTypeRef cf) { return cf ? objc_send<CFHashCode>(cf, "hash"_sel) : 0; }
