#include <Foundation/DeviceRoot.h>
#include <Foundation/NSValue.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool dataBoolValue(id, SEL) { return false; }

NSData* asData(id self) { return reinterpret_cast<NSData*>(self); }

id dataWithContentsOfFileImp(id, SEL, id path)
{
    return NSData::dataWithContentsOfFile(reinterpret_cast<NSString*>(path));
}
NSUInteger lengthImp(id self, SEL) { return asData(self)->length(); }
const void* bytesImp(id self, SEL) { return asData(self)->bytes(); }

void setupData(Class cls)
{
    class_addMethod(cls, "boolValue"_sel, imp_cast(&dataBoolValue), "B@:");
    class_addMethod(cls, "length"_sel, imp_cast(&lengthImp), "Q@:");
    class_addMethod(cls, "bytes"_sel, imp_cast(&bytesImp), "r^v@:");
    class_addMethod(object_getClass(reinterpret_cast<id>(cls)), "dataWithContentsOfFile:"_sel,
                    imp_cast(&dataWithContentsOfFileImp), "@@:@");
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) { }
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting whether the close succeeded.
    bool close()
    {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Reads a regular file whole, refusing anything over the limit (also one
// that grows past it while being read).
std::optional<std::vector<uint8_t>> readWholeFile(const std::string& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        return std::nullopt;
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0
        || static_cast<uint64_t>(st.st_size) > NSDataReadLimit)
        return std::nullopt;

    // The size is where reading starts; a file that grows while being read
    // is read on, up to the limit.
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            uint8_t probe[4096];
            ssize_t n = ::read(fd.get(), probe, sizeof probe);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return std::nullopt;
            if (n == 0)
                break;
            if (used + static_cast<size_t>(n) > NSDataReadLimit)
                return std::nullopt;
            bytes.insert(bytes.end(), probe, probe + n);
            used += static_cast<size_t>(n);
            continue;
        }
        ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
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

bool writeAll(int fd, const uint8_t* bytes, size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool writeInPlace(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        return false;
    return writeAll(fd.get(), bytes.data(), bytes.size()) && fd.close();
}

// The temporary lives in the same folder, so the rename stays on one file
// system and replaces the target in one step.
bool writeAtomically(const std::string& path, const std::vector<uint8_t>& bytes)
{
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty())
        return false;
    std::string temp = folder + "." + name + ".tmp-XXXXXX";

    FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    bool ok = ::fchmod(fd.get(), 0644) == 0 && writeAll(fd.get(), bytes.data(), bytes.size())
        && ::fsync(fd.get()) == 0;
    ok = fd.close() && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

} // namespace

OBJC_IMPLEMENT(NSData, NSObject, &setupData)

NSData* NSData::dataWithContentsOfFile(const NSString* path)
{
    if (!path)
        return nullptr;
    std::optional<std::string> real = device::resolve(path->str());
    if (!real)
        return nullptr;
    return dataWithContentsOfRealFile_np(*real);
}

NSData* NSData::dataWithContentsOfRealFile_np(const std::string& path)
{
    std::optional<std::vector<uint8_t>> bytes = readWholeFile(path);
    if (!bytes)
        return nullptr;
    return dataWithVector(std::move(*bytes));
}

NSData* NSData::dataWithBytes(const void* bytes, size_t length)
{
    const auto* begin = static_cast<const uint8_t*>(bytes);
    return dataWithVector(begin && length ? std::vector<uint8_t>(begin, begin + length) : std::vector<uint8_t>());
}

NSData* NSData::dataWithVector(std::vector<uint8_t> bytes)
{
    NSData* d = alloc();
    d->bytes_ = std::move(bytes);
    return static_cast<NSData*>(d->autorelease());
}

bool NSData::writeToFile_atomically(const NSString* path, bool atomically) const
{
    if (!path)
        return false;
    std::optional<std::string> real = device::resolve(path->str());
    if (!real)
        return false;
    return writeToRealFile_np(*real, atomically);
}

bool NSData::writeToRealFile_np(const std::string& path, bool atomically) const
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return false;
    return atomically ? writeAtomically(path, bytes_) : writeInPlace(path, bytes_);
}
