// Program: runs one of this machine's programs (dpkg, dpkg-deb; the tests'
// inkwisp-device) with an argument list, never through a shell, and
// collects what it printed.
#pragma once

#include <cstddef>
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
// folders on PATH that dpkg expects. nullopt with `error` set when the
// program cannot be started. Output past `outputLimit` bytes a stream is
// dropped.
std::optional<ProgramResult> runProgram(const std::vector<std::string>& argv, std::string& error,
                                        size_t outputLimit = ProgramOutputLimit);

} // namespace simdev
