// The one seam between the platform and the kernel for what it keeps in
// files and shared memory: the one file writer and reader (CFFile_np.h),
// the frame buffers and the notify registry make these calls through the
// table in force, which is the kernel's own unless a test has put another
// in its place. A test's table injects faults deterministically (the Nth
// write fails, a read comes back short, a file reports another size) and
// hands every other call on to the kernel's.
//
// Each call has the kernel's signature and contract: -1 (or, for shmat,
// (void*)-1) with errno set on failure.
#pragma once

#include <cstddef>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

struct CFOSCalls_np {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*openat)(int folderFd, const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* into, size_t length);
    ssize_t (*write)(int fd, const void* from, size_t length);
    ssize_t (*pread)(int fd, void* into, size_t length, off_t at);
    ssize_t (*pwrite)(int fd, const void* from, size_t length, off_t at);
    int (*fstat)(int fd, struct stat* st);
    int (*fsync)(int fd);
    int (*renameat)(int fromFolderFd, const char* from, int toFolderFd, const char* to);
    void* (*shmat)(int segment, const void* at, int flags);
};

// The kernel's calls.
const CFOSCalls_np& CFOSSystemCalls_np();

// The calls in force.
const CFOSCalls_np& CFOS_np();

// Puts `calls` in force (nullptr: the kernel's again) and gives back the
// table that was. The table must outlive its use; tests set it on the main
// thread while nothing else makes these calls.
const CFOSCalls_np* CFOSUse_np(const CFOSCalls_np* calls);
