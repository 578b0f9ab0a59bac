// Program: runs one of this machine's programs (dpkg, dpkg-deb, tar; the
// tests' inkwisp-device), or two in a pipe, with argument lists, never
// through a shell, and collects what they printed.
#pragma once

#include <CoreFoundation/CFError_np.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simdev {

// What runProgram keeps of each of a program's two streams by default.
constexpr size_t ProgramOutputLimit = size_t(1) << 20;

struct ProgramResult {
    // The exit status, or 128 + the signal that ended it.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs argv[0] looked up on PATH, with the caller's environment in the C
// locale (so messages read the same everywhere) and with the system
// folders on PATH that dpkg expects. An error when the program cannot be
// started. Output past `outputLimit` bytes a stream is dropped.
CFExpected_np<ProgramResult> runProgram(const std::vector<std::string>& argv, size_t outputLimit = ProgramOutputLimit);

// What `first | second` left: the first's stderr and status (its stdout
// went to the second), the second's output and status.
struct PipelineResult {
    ProgramResult first;
    ProgramResult second;
    // More than the bound tried to pass; both were ended.
    bool overflowed = false;
};

// Runs `first | second` as runProgram runs one program, with what passes
// between them going through this process: once more than `passLimit`
// bytes would pass, both are killed and `overflowed` is set, so a stream
// that never ends (a decompression bomb) costs a bounded time and no
// memory.
CFExpected_np<PipelineResult> runPipeline(const std::vector<std::string>& first, const std::vector<std::string>& second,
                                          uint64_t passLimit, size_t outputLimit = ProgramOutputLimit);

} // namespace simdev
