// A property list's boolean, integer or real.
//
// Every property-list kind answers "boolValue" through its table: numbers
// are true when non-zero, strings by their leading letter, and any other
// kind (dates, data, arrays, dictionaries) is false. So
// objc_send<bool>(value, "boolValue"_sel) is safe on any value a property
// list gives, and nil reads false.
#pragma once

#include <objc/NSObject.h>

#include <cstdint>

// A number as a property list stores it. An integer keeps whether it was
// stored unsigned, so values above INT64_MAX survive.
class NSNumber : public NSObject {
    OBJC_INTERFACE(NSNumber)
public:
    enum class Kind { Boolean, Integer, Real };
    // Autoreleased.
    static NSNumber* numberWithBool(bool value);
    static NSNumber* numberWithLongLong(int64_t value);
    static NSNumber* numberWithUnsignedLongLong(uint64_t value);
    static NSNumber* numberWithDouble(double value);

    Kind kind() const { return kind_; }
    // True for an integer made unsigned (numberWithUnsignedLongLong).
    bool isUnsigned_np() const { return unsigned_; }
    bool boolValue() const;
    // Conversions saturate: a real out of range gives the nearest limit, NaN
    // gives 0.
    int64_t longLongValue() const;
    uint64_t unsignedLongLongValue() const;
    double doubleValue() const;

private:
    Kind kind_ = Kind::Integer;
    bool unsigned_ = false;
    // Integers and booleans; unsigned integers are stored bit for bit.
    int64_t integer_ = 0;
    double real_ = 0;
};
