// Whole-file reads for Foundation's readers (NSData, property lists), with
// a limit and a reason for every refusal, so a reader can log one line
// naming the file and why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

struct FileBytes {
    // The bytes, or nullopt when the file was not read.
    std::optional<std::vector<uint8_t>> bytes;
    // Why it was not read, in a few words; empty when there is nothing to
    // report: the file (or the device) does not exist.
    std::string why;
};

// A regular file at a device path, opened without leaving the device root
// (CFDeviceRootOpen_np), of at most `limit` bytes.
FileBytes readDeviceFile(std::string_view devicePath, size_t limit);
// The same for a real file-system path.
FileBytes readRealFile(const std::string& path, size_t limit);

// Logs "<reader>: <path> not read: <why>" when there is a reason.
void logRefusal(std::string_view reader, std::string_view path, const std::string& why);

} // namespace foundation
