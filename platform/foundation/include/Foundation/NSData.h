// Bytes: a property list's data, and the whole of a file read or written
// at once. It does not answer "boolValue": only strings and numbers have a
// boolean reading.
#pragma once

#include <objc/NSObject.h>

#include <Foundation/NSString.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class NSData : public NSObject {
    OBJC_INTERFACE(NSData)
public:
    // The whole file at a device path (see CoreFoundation/CFDeviceRoot_np.h), or nil when it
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
