// Whole-file reads for Foundation's readers (NSData, property lists), with
// a limit and a reason for every refusal, so a reader can log one line
// naming the file and why.
#pragma once

#include <CoreFoundation/CFFile_np.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace foundation {

// A regular file at a device path, opened without leaving the device root
// (CFDeviceRootOpen_np), of at most `limit` bytes; `missing` when the file
// or the device does not exist. Real paths read through CFFileReadPath_np.
CFFileBytes_np readDeviceFile(std::string_view devicePath, size_t limit);

// Logs "<reader>: <path> not read: <why>" when there is a reason.
void logRefusal(std::string_view reader, std::string_view path, const std::string& why);

} // namespace foundation
