// A property list's date. It does not answer "boolValue": only strings and
// numbers have a boolean reading.
#pragma once

#include <objc/NSObject.h>

// A moment, as a property list stores it.
class NSDate : public NSObject {
    OBJC_INTERFACE(NSDate)
public:
    // Seconds since 2001-01-01 00:00:00 UTC, as property lists store it.
    static NSDate* dateWithTimeIntervalSinceReferenceDate(double seconds);
    double timeIntervalSinceReferenceDate() const { return seconds_; }

private:
    double seconds_ = 0;
};
