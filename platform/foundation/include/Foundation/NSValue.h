// Property-list value kinds besides strings, arrays and dictionaries:
// NSNumber (boolean, integer, real), NSDate and NSData.
//
// Every property-list kind answers "boolValue" through its table: numbers
// are true when non-zero, strings by their leading letter, and any other
// kind (dates, data, arrays, dictionaries) is false.
#pragma once

#include <objc/NSObject.h>

#include <Foundation/NSString.h>

#include <cstdint>
#include <vector>

class NSNumber : public NSObject {
    OBJC_INTERFACE(NSNumber)
public:
    enum class Kind { Boolean, Integer, Real };
    // Autoreleased.
    static NSNumber* numberWithBool(bool value);
    static NSNumber* numberWithLongLong(int64_t value);
    static NSNumber* numberWithDouble(double value);

    Kind kind() const { return kind_; }
    bool boolValue() const;
    int64_t longLongValue() const;
    double doubleValue() const;

private:
    Kind kind_ = Kind::Integer;
    int64_t integer_ = 0;
    double real_ = 0;
};

class NSDate : public NSObject {
    OBJC_INTERFACE(NSDate)
public:
    // Seconds since 2001-01-01 00:00:00 UTC, as property lists store it.
    static NSDate* dateWithTimeIntervalSinceReferenceDate(double seconds);
    double timeIntervalSinceReferenceDate() const { return seconds_; }

private:
    double seconds_ = 0;
};

class NSData : public NSObject {
    OBJC_INTERFACE(NSData)
public:
    // The whole file, or nil when it cannot be read (missing, a folder,
    // unreadable, outside the device root, or over the read limit).
    static NSData* dataWithContentsOfFile(const NSString* path);
    static NSData* dataWithBytes(const void* bytes, size_t length);
    static NSData* dataWithVector(std::vector<uint8_t> bytes);

    const uint8_t* bytes() const { return bytes_.data(); }
    NSUInteger length() const { return bytes_.size(); }
    const std::vector<uint8_t>& vector() const { return bytes_; }

    // Writes the bytes to a temporary file beside `path`, then renames it
    // into place, so a reader never sees a half-written file.
    bool writeToFile_atomically(const NSString* path, bool atomically) const;

private:
    std::vector<uint8_t> bytes_;
};

// The largest file that dataWithContentsOfFile: and property-list reads
// accept: 256 MiB.
inline constexpr size_t NSDataReadLimit = 256u * 1024u * 1024u;
