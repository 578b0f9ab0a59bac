/*
 * Stores the seconds unchanged and unchecked in a new autoreleased date.
 */
#include <Foundation/NSDate.h>

OBJC_IMPLEMENT(NSDate, NSObject, nullptr)

NSDate* NSDate::dateWithTimeIntervalSinceReferenceDate(double seconds)
{
    NSDate* d = alloc();
    d->seconds_ = seconds;
    return static_cast<NSDate*>(d->autorelease());
}
