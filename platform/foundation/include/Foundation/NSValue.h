// Property-list value kinds besides strings, arrays and dictionaries:
// NSNumber (boolean, integer, real), NSDate and NSData.
//
// Every property-list kind answers "boolValue" through its table: numbers
// are true when non-zero, strings by their leading letter, and any other
// kind (dates, data, arrays, dictionaries) is false. So
// objc_send<bool>(value, "boolValue"_sel) is safe on any value a property
// list gives, and nil reads false.
#pragma once

#include <objc/NSObject.h>

#include <Foundation/NSString.h>

#include <cstdint>
#include <string>
#include <vector>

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
    // The whole file at a device path (see DeviceRoot.h), or nil when it
    // cannot be read (missing, a folder, unreadable, outside the device
    // root, or over the read limit). Autoreleased.
    static NSData* dataWithContentsOfFile(const NSString* path);
    // The same for a real file-system path (hosts, bundles, tests).
    static NSData* dataWithContentsOfRealFile_np(const std::string& path);
    static NSData* dataWithBytes(const void* bytes, size_t length);
    static NSData* dataWithVector(std::vector<uint8_t> bytes);

    const uint8_t* bytes() const { return bytes_.data(); }
    NSUInteger length() const { return bytes_.size(); }
    const std::vector<uint8_t>& vector() const { return bytes_; }
    // The device path the bytes were read from by dataWithContentsOfFile,
    // so a reader that refuses them can name the file; empty otherwise.
    const std::string& sourcePath_np() const { return sourcePath_; }

    // Writes the bytes to the file at a device path. Atomically: to a
    // temporary file beside it, flushed to disk, then renamed into place, so
    // a reader never sees a half-written file and a failure leaves the old
    // file and no temporary. False when the path does not resolve or the
    // write fails; the folder must exist.
    bool writeToFile_atomically(const NSString* path, bool atomically) const;
    // The same for a real file-system path.
    bool writeToRealFile_np(const std::string& path, bool atomically) const;

private:
    std::vector<uint8_t> bytes_;
    std::string sourcePath_;
};

// The largest file that dataWithContentsOfFile: and property-list reads
// accept: 256 MiB.
inline constexpr size_t NSDataReadLimit = 256u * 1024u * 1024u;
