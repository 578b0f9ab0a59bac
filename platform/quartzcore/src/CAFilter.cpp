/*
 * Makes filter objects that carry a type string, reachable from C++ and from Objective-C messages,
 * and lets the class be registered or unregistered at run time.
 */
#include <QuartzCore/CAFilter.h>
#include <QuartzCore/QuartzCoreHost_np.h>
#include <objc/ObjcHost_np.h>

namespace {

id filterWithTypeImp(id, SEL, id type) { return CAFilter::filterWithType(reinterpret_cast<NSString*>(type)); }

void setupCAFilter(Class cls)
{
    // Class methods are looked up on the metaclass; added to cls itself, this one would answer
    // only to instances.
    Class meta = object_getClass(reinterpret_cast<id>(cls));
    class_addMethod(meta, "filterWithType:"_sel, imp_cast(&filterWithTypeImp), "@@:@");
}

} // namespace

OBJC_IMPLEMENT(CAFilter, NSObject, &setupCAFilter)

CAFilter::~CAFilter()
{
    if (type_)
        type_->release();
}

CAFilter* CAFilter::filterWithType(const NSString* type)
{
    if (!type)
        return nullptr;
    CAFilter* filter = CAFilter::alloc();
    objc_assign(filter->type_, const_cast<NSString*>(type));
    // Balances alloc, so a caller that keeps the filter must retain it.
    filter->autorelease();
    return filter;
}

bool CAFilter::isMultiply() const { return type_ && type_->str() == kCAFilterMultiply; }

void CAFilterSetAvailable_np(bool available)
{
    Class cls = CAFilter::class_();
    if (available)
        objc_registerClassPair(cls);
    else
        objc_unregisterClass_np(cls);
}
