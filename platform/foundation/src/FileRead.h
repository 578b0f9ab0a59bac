// Whole-file reads for Foundation's readers (NSData, property lists), with
// a limit and a reason for every refusal, so a reader can log one line
// naming the file and why.
#pragma once

#include <CoreFoundation/CFError_np.h>
#include <CoreFoundation/CFFile_np.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

// A regular file at a device path, opened without leaving the device root
// (CFDeviceRootOpen_np), of at most `limit` bytes; an error whose
// noSuchFile() holds when the file or the device does not exist. Real paths
// read through CFFileReadPath_np.
CFExpected_np<std::vector<uint8_t>> readDeviceFile(std::string_view devicePath, size_t limit);

// Logs "<reader>: <path> not read: <message>", except for a file that does
// not exist, which readers treat as none.
void logRefusal(std::string_view reader, std::string_view path, const CFError_np& error);

} // namespace foundation
