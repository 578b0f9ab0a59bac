/*
 * Reads whole files up to a size limit and replaces files by writing a temporary one beside them
 * and renaming it over the target. The path variants open the folder or file and hand the
 * descriptor to the variants that work on descriptors. Failures travel through errno, so cleanup
 * calls that could overwrite it run only after it has been saved. Interrupted calls and short
 * transfers are continued by the read and write loops.
 */
#include <CoreFoundation/CFFile_np.h>
#include <CoreFoundation/CFOS_np.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

// Each byte becomes two hex digits after the prefix, so 8 bytes add 16 characters.
std::string CFFileRandomName_np(const char* prefix, size_t bytes)
{
    std::string random(bytes, '\0');
    size_t got = 0;
    while (got < bytes) {
        // getrandom may return fewer bytes than asked, so each turn asks only for the rest.
        ssize_t n = ::getrandom(random.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Only a kernel without getrandom(2) gets here; a guessable
            // name or token would be worse than stopping.
            std::fprintf(stderr, "CFFile: no random bytes from the kernel: %s\n", std::strerror(errno));
            std::abort();
        }
        got += static_cast<size_t>(n);
    }
    std::string name = prefix;
    for (unsigned char c : random) {
        // High half first: 0xAF gives 'a' (10), then 'f' (15).
        name.push_back("0123456789abcdef"[c >> 4]);
        name.push_back("0123456789abcdef"[c & 15]);
    }
    return name;
}

// Ownership passes to the caller, who must now close the descriptor.
int CFFileDescriptor_np::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void CFFileDescriptor_np::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

// Unlike reset, this reports whether closing worked. The member is cleared before the system call,
// so even a failed close is not repeated on a number the kernel may have given out again.
bool CFFileDescriptor_np::close()
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    return ::close(release()) == 0;
}

namespace {

// Calls `write(next, remaining, done)` until every byte is written, going
// on after an interrupted or partial write.
template <typename Write> bool writeAll(const void* bytes, size_t length, Write write)
{
    const auto* next = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(next + done, length - done, done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so EIO gives the caller an error to report.
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        // With 10 bytes to write and 4 accepted, the next call gets the remaining 6 and a `done`
        // of 4.
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool CFFileWriteAll_np(int fd, const void* bytes, size_t length)
{
    return writeAll(bytes, length,
                    [fd](const uint8_t* from, size_t count, size_t) { return CFOS_np().write(fd, from, count); });
}

bool CFFileWriteAllAt_np(int fd, const void* bytes, size_t length, off_t offset)
{
    return writeAll(bytes, length, [fd, offset](const uint8_t* from, size_t count, size_t done) {
        // pwrite leaves the file position alone, so the place is computed: offset 100 with 4 bytes
        // done continues at 104.
        return CFOS_np().pwrite(fd, from, count, offset + static_cast<off_t>(done));
    });
}

std::pair<std::string, std::string> CFFileSplitPath_np(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return { ".", path };
    // "a/b" gives "a" and "b", "/x" gives "/" and "x". "a/" gives an empty name, which
    // CFFileReplace_np refuses.
    return { slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1) };
}

int CFFileCreateTemporary_np(int folderFd, std::string& name)
{
    int fd = -1;
    // A clash with a name of 64 random bits is next to impossible; a few
    // tries settle it anyway.
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        name = CFFileRandomName_np(".write-");
        // O_EXCL makes an existing name fail with EEXIST instead of opening that file; only this
        // error is worth another name.
        fd = CFOS_np().openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    // The mode is the same whatever the process's umask.
    if (fd >= 0 && ::fchmod(fd, 0644) != 0) {
        int error = errno;
        ::close(fd);
        ::unlinkat(folderFd, name.c_str(), 0);
        errno = error;
        return -1;
    }
    return fd;
}

// On success the file is closed and stays in the folder under the returned name; the caller must
// rename or remove it. On failure nothing is left behind.
CFExpected_np<std::string> CFFileWriteTemporary_np(int folderFd, const void* bytes, size_t length, CFFileSync_np sync)
{
    std::string temp;
    CFFileDescriptor_np fd(CFFileCreateTemporary_np(folderFd, temp));
    if (fd.get() < 0)
        return CFFailure_np(CFError_np::system());
    bool ok
        = CFFileWriteAll_np(fd.get(), bytes, length) && (sync == CFFileSync_np::none || CFOS_np().fsync(fd.get()) == 0);
    int error = errno;
    // Closing comes first in the condition, so it happens even after a failed write. Its own error
    // counts only if nothing failed earlier.
    if (!fd.close() && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlinkat(folderFd, temp.c_str(), 0);
        return CFFailure_np(CFError_np::system(error));
    }
    return temp;
}

CFExpected_np<> CFFileSyncFolder_np(int folderFd)
{
    // The descriptor may be an O_PATH one, which cannot be synced.
    CFFileDescriptor_np fd(CFOS_np().openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (fd.get() < 0 || CFOS_np().fsync(fd.get()) != 0)
        return CFFailure_np(CFError_np::system());
    return {};
}

// The temporary file is in the same folder, so the rename swaps it in atomically: whoever opens
// `name` gets the old content or the new, never a part.
CFExpected_np<> CFFileReplace_np(int folderFd, const std::string& name, const void* bytes, size_t length,
                                 CFFileSync_np sync)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return CFFailure_np(CFError_np::system(EINVAL, "is not a file name"));
    CFExpected_np<std::string> temp = CFFileWriteTemporary_np(folderFd, bytes, length, sync);
    if (!temp)
        return CFFailure_np(temp.error());
    if (CFOS_np().renameat(folderFd, temp->c_str(), folderFd, name.c_str()) != 0) {
        CFError_np error = CFError_np::system();
        ::unlinkat(folderFd, temp->c_str(), 0);
        return CFFailure_np(error);
    }
    // Syncing the folder makes the rename itself durable. An error here comes after the new file
    // is already in place.
    if (sync == CFFileSync_np::fileAndFolder)
        return CFFileSyncFolder_np(folderFd);
    return {};
}

CFExpected_np<> CFFileReplaceAtPath_np(const std::string& path, const void* bytes, size_t length, CFFileSync_np sync)
{
    auto [folder, name] = CFFileSplitPath_np(path);
    CFFileDescriptor_np folderFd(CFOS_np().open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    if (folderFd.get() < 0)
        return CFFailure_np(CFError_np::system());
    return CFFileReplace_np(folderFd.get(), name, bytes, length, sync);
}

// Takes over `fd`. A negative one is reported from errno, so the result of a failed open can be
// passed straight in.
CFExpected_np<std::vector<uint8_t>> CFFileReadWhole_np(int fd, size_t limit)
{
    if (fd < 0)
        return CFFailure_np(CFError_np::system());
    CFFileDescriptor_np owner(fd);
    auto refuse = [](CFError_np error) { return CFFailure_np(std::move(error)); };
    struct stat st { };
    if (CFOS_np().fstat(fd, &st) != 0)
        return refuse(CFError_np::system());
    if (!S_ISREG(st.st_mode))
        return refuse(CFError_np::plain("is not a regular file"));
    auto refuseTooLarge
        = [&] { return refuse(CFError_np::system(EFBIG, "is larger than " + std::to_string(limit) + " bytes")); };
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > limit)
        return refuseTooLarge();

    // The size is where reading starts; a file that grows while being read
    // is read on, up to the limit.
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t used = 0;
    for (;;) {
        // The buffer is full, so only a further read can tell the end from growth. The probe
        // avoids enlarging the vector just to find the end.
        if (used == bytes.size()) {
            uint8_t probe[4096];
            ssize_t n = CFOS_np().read(fd, probe, sizeof probe);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return refuse(CFError_np::system());
            if (n == 0)
                break;
            // Checked before appending: with a limit of 12, 10 bytes held and 3 more read, 13 is
            // refused.
            if (used + static_cast<size_t>(n) > limit)
                return refuseTooLarge();
            bytes.insert(bytes.end(), probe, probe + n);
            used += static_cast<size_t>(n);
            continue;
        }
        ssize_t n = CFOS_np().read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return refuse(CFError_np::system());
        }
        if (n == 0) {
            // The file shrank while being read.
            bytes.resize(used);
            break;
        }
        used += static_cast<size_t>(n);
    }
    return bytes;
}

CFExpected_np<std::vector<uint8_t>> CFFileReadPath_np(const std::string& path, size_t limit)
{
    return CFFileReadWhole_np(CFOS_np().open(path.c_str(), CFFileReadFlags_np | O_CLOEXEC, 0), limit);
}
