// Whole files, written and read the one way the platform and the device
// do: every caller goes through these.
//
// A write never leaves half a file under the target's name: the bytes go
// to a fresh file of an unguessable name in the target's folder (so no file
// or link someone placed there is written through, and the rename stays on
// one file system), are synced to disk, and the file is renamed over the
// target in one step. Where losing the new file after a crash matters, the
// folder is synced too, so the rename itself is on disk.
//
// A read takes a regular file whole, up to a limit checked on its size
// before anything is allocated, and again while reading (a file that grows
// past it is refused).
#pragma once

#include <CoreFoundation/CFError_np.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>

// Owns one open descriptor and closes it when it goes (-1 owns none), so a
// function that opens several things can leave at any step without leaking.
class CFFileDescriptor_np {
public:
    explicit CFFileDescriptor_np(int fd = -1) : fd_(fd) { }
    ~CFFileDescriptor_np() { reset(); }
    CFFileDescriptor_np(const CFFileDescriptor_np&) = delete;
    CFFileDescriptor_np& operator=(const CFFileDescriptor_np&) = delete;

    int get() const { return fd_; }
    // Hands the descriptor to the caller, who closes it from then on.
    int release();
    // Closes the one held, if any, and holds `fd` instead.
    void reset(int fd = -1);
    // Closes now, saying whether the close succeeded: the last error of a
    // write can show only there. False, with errno EBADF, when none is held.
    bool close();

private:
    int fd_;
};

// Writes all `length` bytes to `fd`, going on after an interrupted or
// partial write. False with errno set when a write fails (EIO when one
// writes nothing).
bool CFFileWriteAll_np(int fd, const void* bytes, size_t length);
// The same at `offset` of `fd` (pwrite), leaving the file position alone.
bool CFFileWriteAllAt_np(int fd, const void* bytes, size_t length, off_t offset);

// A path's folder and last component: "a/b/c" gives "a/b" and "c", "/c"
// gives "/" and "c", "c" gives "." and "c", and "a/" gives "a" and "" (no
// file name).
std::pair<std::string, std::string> CFFileSplitPath_np(const std::string& path);

// `prefix` and then `bytes` bytes from the kernel's random source, in hex:
// the unguessable part of the writer's temporary names, and of any name or
// token that no one else may guess.
std::string CFFileRandomName_np(const char* prefix, size_t bytes = 8);

// The writer's first step alone, for a file filled another way (a mapped
// frame buffer): a new empty file (mode 0644) of an unguessable name in the
// folder open as `folderFd`, open for reading and writing, never through a
// link. The descriptor, with the file's name in `name`; -1 with errno set
// when none can be made.
int CFFileCreateTemporary_np(int folderFd, std::string& name);

// What a write syncs to disk: nothing (a file whose loss in a crash loses
// nothing, such as a marker naming a live process), the file, or the file
// and the folder it was renamed into.
enum class CFFileSync_np { none, file, fileAndFolder };

// Writes `length` bytes to a new file (mode 0644) of an unguessable name in
// the folder open as `folderFd` and, unless `sync` is none, syncs it. Its
// name, or the error, leaving nothing behind.
CFExpected_np<std::string> CFFileWriteTemporary_np(int folderFd, const void* bytes, size_t length,
                                                   CFFileSync_np sync = CFFileSync_np::file);

// Syncs the folder open as `folderFd`, so the renames made in it survive a
// crash.
CFExpected_np<> CFFileSyncFolder_np(int folderFd);

// Puts `bytes` under `name` in the folder open as `folderFd` in one step:
// CFFileWriteTemporary_np, then a rename over `name`, then the folder's
// sync when asked (`sync` says what is synced). An error, with the target
// untouched (the temporary removed), when any step before the rename fails
// ("is not a file name" for a `name` with a slash, "." or ".."); a failed
// folder sync after it is an error too, with the new file in place.
CFExpected_np<> CFFileReplace_np(int folderFd, const std::string& name, const void* bytes, size_t length,
                                 CFFileSync_np sync);

// The same for a real path, whose folder must exist.
CFExpected_np<> CFFileReplaceAtPath_np(const std::string& path, const void* bytes, size_t length, CFFileSync_np sync);

// Reads the file open as `fd` whole and closes it. The error says why it
// was not read in a few words: "is not a regular file", "is larger than 64
// bytes" (code EFBIG: the file holds more than `limit` bytes), or the
// system's reason. A negative `fd` reports the open's errno (ENOENT, so
// noSuchFile(), for a file that does not exist).
CFExpected_np<std::vector<uint8_t>> CFFileReadWhole_np(int fd, size_t limit);

// Opens a real path for CFFileReadWhole_np (read-only, close-on-exec, never
// blocking on a pipe or device) and reads it.
CFExpected_np<std::vector<uint8_t>> CFFileReadPath_np(const std::string& path, size_t limit);

// The open(2) flags CFFileReadPath_np opens with, for callers that open
// their own way (CFDeviceRootOpen_np).
inline constexpr int CFFileReadFlags_np = O_RDONLY | O_NOCTTY | O_NONBLOCK;
