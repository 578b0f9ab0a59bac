// What the targets share: a private temporary folder per fuzzing process,
// removed when the process exits, and a check that stops the run with a
// message (libFuzzer keeps the input that caused it).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

inline const std::string& scratchFolder()
{
    // Never destroyed, so the exit handler that removes it can still read it.
    static const std::string& folder = *new std::string([] {
        char pattern[] = "/tmp/inkwisp-fuzz-XXXXXX";
        if (!::mkdtemp(pattern)) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
        return std::string(pattern);
    }());
    return folder;
}

// Writes `bytes` to `path`, replacing it.
inline void writeFile(const std::string& path, const uint8_t* bytes, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror(path.c_str());
        std::abort();
    }
    if (size && std::fwrite(bytes, 1, size, file) != size)
        std::abort();
    std::fclose(file);
}

} // namespace fuzz

// An invariant of the code under test that the input broke.
#define FUZZ_CHECK(condition, what)                                                                  \
    do {                                                                                             \
        if (!(condition)) {                                                                          \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, __FILE__, __LINE__);      \
            std::abort();                                                                            \
        }                                                                                            \
    } while (0)
