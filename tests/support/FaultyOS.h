// A table of kernel calls that fails on purpose, put in force for its
// scope through the platform's one seam (CoreFoundation/CFOS_np.h): writes
// (write and pwrite alike) go at most `writePiece` bytes at a time and the
// Nth of them fails with EIO; reads go at most `readPiece` bytes at a time
// and the Nth fails with EIO; fsync fails when asked; fstat of one file
// reports another size. Every other call is the kernel's. One
// at a time, on the test's thread.
#pragma once

#include <CoreFoundation/CFOS_np.h>

#include <cerrno>
#include <cstddef>

#include <sys/stat.h>

class FaultyOS {
public:
    FaultyOS()
    {
        state() = State {};
        calls_ = CFOSSystemCalls_np();
        calls_.write = [](int fd, const void* from, size_t length) -> ssize_t {
            if (failsNow(state().writesBeforeFailure))
                return -1;
            return CFOSSystemCalls_np().write(fd, from, piece(length, state().writePiece));
        };
        calls_.pwrite = [](int fd, const void* from, size_t length, off_t at) -> ssize_t {
            if (failsNow(state().writesBeforeFailure))
                return -1;
            return CFOSSystemCalls_np().pwrite(fd, from, piece(length, state().writePiece), at);
        };
        calls_.read = [](int fd, void* into, size_t length) -> ssize_t {
            if (failsNow(state().readsBeforeFailure))
                return -1;
            return CFOSSystemCalls_np().read(fd, into, piece(length, state().readPiece));
        };
        calls_.pread = [](int fd, void* into, size_t length, off_t at) -> ssize_t {
            if (failsNow(state().readsBeforeFailure))
                return -1;
            return CFOSSystemCalls_np().pread(fd, into, piece(length, state().readPiece), at);
        };
        calls_.fsync = [](int fd) {
            if (state().failSync) {
                errno = EIO;
                return -1;
            }
            return CFOSSystemCalls_np().fsync(fd);
        };
        calls_.fstat = [](int fd, struct stat* st) {
            int result = CFOSSystemCalls_np().fstat(fd, st);
            if (result == 0 && state().resized && st->st_dev == state().resizedDevice
                && st->st_ino == state().resizedInode)
                st->st_size = state().reportedSize;
            return result;
        };
        previous_ = CFOSUse_np(&calls_);
    }
    ~FaultyOS() { CFOSUse_np(previous_); }
    FaultyOS(const FaultyOS&) = delete;
    FaultyOS& operator=(const FaultyOS&) = delete;

    // The `nth` write from now fails (1: the next one); 0: none does.
    void failWrite(int nth) { state().writesBeforeFailure = nth; }
    void failRead(int nth) { state().readsBeforeFailure = nth; }
    void writeInPieces(size_t bytes) { state().writePiece = bytes; }
    void readInPieces(size_t bytes) { state().readPiece = bytes; }
    void failSync(bool fail) { state().failSync = fail; }
    // fstat of the file now at `path` says it holds `size` bytes.
    void reportSize(const char* path, off_t size)
    {
        struct stat st { };
        if (::stat(path, &st) != 0)
            return;
        state().resized = true;
        state().resizedDevice = st.st_dev;
        state().resizedInode = st.st_ino;
        state().reportedSize = size;
    }

private:
    struct State {
        int writesBeforeFailure = 0;
        int readsBeforeFailure = 0;
        size_t writePiece = 0;
        size_t readPiece = 0;
        bool failSync = false;
        bool resized = false;
        dev_t resizedDevice = 0;
        ino_t resizedInode = 0;
        off_t reportedSize = 0;
    };
    static State& state()
    {
        static State s;
        return s;
    }
    static bool failsNow(int& countdown)
    {
        if (countdown <= 0)
            return false;
        --countdown;
        if (countdown > 0)
            return false;
        errno = EIO;
        return true;
    }
    static size_t piece(size_t length, size_t most) { return most == 0 || length < most ? length : most; }

    CFOSCalls_np calls_ {};
    const CFOSCalls_np* previous_ = nullptr;
};
