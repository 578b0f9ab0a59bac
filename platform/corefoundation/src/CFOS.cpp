/*
 * Routes system calls through a table that can be exchanged while the program runs. Callers fetch
 * the table in force with CFOS_np(), and CFOSUse_np() installs another and returns the one before,
 * so that it can be put back. Only the pointer is kept, so an installed table must outlive its
 * use.
 */
#include <CoreFoundation/CFOS_np.h>

#include <atomic>

#include <sys/shm.h>
#include <unistd.h>

namespace {

// The entries are matched by position, so their order must follow the fields of CFOSCalls_np.
const CFOSCalls_np kSystem = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int folderFd, const char* path, int flags, mode_t mode) { return ::openat(folderFd, path, flags, mode); },
    [](int fd, void* into, size_t length) { return ::read(fd, into, length); },
    [](int fd, const void* from, size_t length) { return ::write(fd, from, length); },
    [](int fd, void* into, size_t length, off_t at) { return ::pread(fd, into, length, at); },
    [](int fd, const void* from, size_t length, off_t at) { return ::pwrite(fd, from, length, at); },
    [](int fd, struct stat* st) { return ::fstat(fd, st); },
    [](int fd) { return ::fsync(fd); },
    [](int fromFolderFd, const char* from, int toFolderFd, const char* to) {
        return ::renameat(fromFolderFd, from, toFolderFd, to);
    },
    [](int segment, const void* at, int flags) { return ::shmat(segment, at, flags); },
};

std::atomic<const CFOSCalls_np*> inForce { &kSystem };

} // namespace

const CFOSCalls_np& CFOSSystemCalls_np() { return kSystem; }

const CFOSCalls_np& CFOS_np() { return *inForce.load(std::memory_order_acquire); }

const CFOSCalls_np* CFOSUse_np(const CFOSCalls_np* calls)
{
    // Null brings the system's own table back.
    return inForce.exchange(calls ? calls : &kSystem, std::memory_order_acq_rel);
}
