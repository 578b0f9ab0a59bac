#include <Foundation/NSDate.h>

namespace {

// Dates are not booleans: they read false, so a date where a flag was
// expected turns the flag off.
bool dateBoolValue(id, SEL) { return false; }

void setupDate(Class cls) { class_addMethod(cls, "boolValue"_sel, imp_cast(&dateBoolValue), "B@:"); }

} // namespace

OBJC_IMPLEMENT(NSDate, NSObject, &setupDate)

NSDate* NSDate::dateWithTimeIntervalSinceReferenceDate(double seconds)
{
    NSDate* d = alloc();
    d->seconds_ = seconds;
    return static_cast<NSDate*>(d->autorelease());
}
