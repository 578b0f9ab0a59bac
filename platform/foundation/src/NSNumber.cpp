/*
 * Boxes a boolean, a signed or unsigned 64-bit integer, or a double in one object, and lets
 * callers read any of them back as another type. The factories set the kind and one payload field
 * and return an autoreleased object, and the readers branch on that kind. Unsigned values share
 * the signed field bit for bit, so a reader must look at the unsigned flag before it trusts the
 * sign. The functions at the top give the same readers to message sends and build equality and
 * hashing on them.
 */
#include <Foundation/NSNumber.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

bool numberBoolValue(id self, SEL) { return reinterpret_cast<NSNumber*>(self)->boolValue(); }

bool numberIsEqual(id self, SEL, id other)
{
    if (!other || !reinterpret_cast<NSObject*>(other)->isKindOfClass(NSNumber::class_()))
        return false;
    auto* a = reinterpret_cast<NSNumber*>(self);
    auto* b = reinterpret_cast<NSNumber*>(other);
    if (a->kind() == NSNumber::Kind::Real || b->kind() == NSNumber::Kind::Real)
        return a->doubleValue() == b->doubleValue();
    // Without this test, signed -1 and unsigned 18446744073709551615 would compare equal, since
    // both have the same 64 bits.
    if (a->isUnsigned_np() != b->isUnsigned_np() && (a->longLongValue() < 0 || b->longLongValue() < 0))
        return false;
    return a->unsignedLongLongValue() == b->unsignedLongLongValue();
}

size_t numberHash(id self, SEL)
{
    auto* n = reinterpret_cast<NSNumber*>(self);
    // Numbers that are equal must hash alike whatever their kind: true, integer 1 and real 1.0 all
    // hash as 1.0.
    return std::hash<double> {}(n->doubleValue());
}

void setupNumber(Class cls)
{
    class_addMethod(cls, "boolValue"_sel, imp_cast(&numberBoolValue), "B@:");
    class_addMethod(cls, "isEqual:"_sel, imp_cast(&numberIsEqual), "B@:@");
    class_addMethod(cls, "hash"_sel, imp_cast(&numberHash), "Q@:");
}

template <typename I> I saturate(double value)
{
    if (std::isnan(value))
        return 0;
    // For an unsigned type the minimum is 0, so -5.0 gives 0.
    if (value <= static_cast<double>(std::numeric_limits<I>::min()))
        return std::numeric_limits<I>::min();
    // The largest value converts to a double just above it.
    if (value >= static_cast<double>(std::numeric_limits<I>::max()))
        return std::numeric_limits<I>::max();
    return static_cast<I>(value);
}

} // namespace

OBJC_IMPLEMENT(NSNumber, NSObject, &setupNumber)

NSNumber* NSNumber::numberWithBool(bool value)
{
    NSNumber* n = alloc();
    n->kind_ = Kind::Boolean;
    n->integer_ = value ? 1 : 0;
    return static_cast<NSNumber*>(n->autorelease());
}

NSNumber* NSNumber::numberWithLongLong(int64_t value)
{
    NSNumber* n = alloc();
    n->kind_ = Kind::Integer;
    n->integer_ = value;
    return static_cast<NSNumber*>(n->autorelease());
}

NSNumber* NSNumber::numberWithUnsignedLongLong(uint64_t value)
{
    NSNumber* n = alloc();
    n->kind_ = Kind::Integer;
    n->unsigned_ = true;
    n->integer_ = static_cast<int64_t>(value);
    return static_cast<NSNumber*>(n->autorelease());
}

NSNumber* NSNumber::numberWithDouble(double value)
{
    NSNumber* n = alloc();
    n->kind_ = Kind::Real;
    n->real_ = value;
    return static_cast<NSNumber*>(n->autorelease());
}

bool NSNumber::boolValue() const
{
    if (kind_ == Kind::Real)
        return real_ != 0;
    return integer_ != 0;
}

int64_t NSNumber::longLongValue() const
{
    if (kind_ == Kind::Real)
        return saturate<int64_t>(real_);
    // A set top bit in an unsigned number means a value above INT64_MAX, which is clamped rather
    // than read as negative.
    if (unsigned_ && integer_ < 0)
        return std::numeric_limits<int64_t>::max();
    return integer_;
}

uint64_t NSNumber::unsignedLongLongValue() const
{
    if (kind_ == Kind::Real)
        return saturate<uint64_t>(real_);
    // A negative signed integer reads as its two's complement, as C does.
    return static_cast<uint64_t>(integer_);
}

double NSNumber::doubleValue() const
{
    if (kind_ == Kind::Real)
        return real_;
    // Going through uint64_t keeps large unsigned values positive.
    if (unsigned_)
        return static_cast<double>(static_cast<uint64_t>(integer_));
    return static_cast<double>(integer_);
}
