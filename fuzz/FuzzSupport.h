// What the targets share: a private temporary folder per fuzzing process,
// removed when the process exits, and a check that stops the run with a
// message (libFuzzer keeps the input that caused it).
#pragma once

#include <CoreFoundation/CFFile_np.h>

#include "TempFolder.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// Removed, with what the target put in it, when the process exits.
inline const std::string& scratchFolder()
{
    static const TempFolder folder("inkwisp-fuzz");
    if (folder.path().empty()) {
        std::perror("inkwisp-fuzz: no temporary folder");
        std::abort();
    }
    return folder.path();
}

// Puts `bytes` at `path` through the one file writer, unsynced: the file
// lives for one input.
inline void writeFile(const std::string& path, const uint8_t* bytes, size_t size)
{
    if (CFExpected_np<> written = CFFileReplaceAtPath_np(path, bytes, size, CFFileSync_np::none); !written) {
        std::fprintf(stderr, "inkwisp-fuzz: %s not written: %s\n", path.c_str(), written.error().message.c_str());
        std::abort();
    }
}

} // namespace fuzz

// An invariant of the code under test that the input broke.
#define FUZZ_CHECK(condition, what)                                                                                    \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, __FILE__, __LINE__);                         \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)
