/*
 * Holds bytes in memory and moves them to and from files. Device paths are opened through the
 * device root and real paths directly, but both kinds of read share one size limit and end in
 * dataWithVector, where the object is made. Both writers split the path, open its folder and pass
 * the descriptor to writeIn, which chooses between an atomic replacement and writing in place.
 */
#include <CoreFoundation/CFDeviceRoot_np.h>
#include <Foundation/NSData.h>

#include <CoreFoundation/CFFile_np.h>
#include <CoreFoundation/CFSystemLog_np.h>

#include "FileRead.h"

#include <cerrno>
#include <fcntl.h>
#include <utility>

namespace {

NSData* asData(id self) { return reinterpret_cast<NSData*>(self); }

id dataWithContentsOfFileImp(id, SEL, id path)
{
    return NSData::dataWithContentsOfFile(reinterpret_cast<NSString*>(path));
}
NSUInteger lengthImp(id self, SEL) { return asData(self)->length(); }
const void* bytesImp(id self, SEL) { return asData(self)->bytes(); }

void setupData(Class cls)
{
    class_addMethod(cls, "length"_sel, imp_cast(&lengthImp), "Q@:");
    class_addMethod(cls, "bytes"_sel, imp_cast(&bytesImp), "r^v@:");
    class_addMethod(object_getClass(reinterpret_cast<id>(cls)), "dataWithContentsOfFile:"_sel,
                    imp_cast(&dataWithContentsOfFileImp), "@@:@");
}

// `noFollow` refuses a link in the file's place (device paths).
bool writeInPlace(int dirFd, const std::string& name, const std::vector<uint8_t>& bytes, bool noFollow)
{
    // O_TRUNC empties an existing file at open, so a write that fails midway has already lost the
    // old content. The mode applies only to a file created here.
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
    CFFileDescriptor_np fd(::openat(dirFd, name.c_str(), flags, 0644));
    if (fd.get() < 0)
        return false;
    // The result of close counts too, as some file systems report a failed write only then.
    return CFFileWriteAll_np(fd.get(), bytes.data(), bytes.size()) && fd.close();
}

// Writes `name` in the folder open as `dirFd`, and closes it.
bool writeIn(int dirFd, const std::string& name, const std::vector<uint8_t>& bytes, bool atomically, bool noFollow)
{
    // Taking ownership first closes the folder on each return below. A caller whose open failed
    // passes -1, which the next check refuses.
    CFFileDescriptor_np folder(dirFd);
    if (folder.get() < 0 || name.empty() || name == "." || name == "..")
        return false;
    // A file written atomically is synced with its folder: settings and
    // drawings are what these writes keep.
    return atomically
        ? CFFileReplace_np(folder.get(), name, bytes.data(), bytes.size(), CFFileSync_np::fileAndFolder).has_value()
        : writeInPlace(folder.get(), name, bytes, noFollow);
}

} // namespace

namespace foundation {

CFExpected_np<std::vector<uint8_t>> readDeviceFile(std::string_view devicePath, size_t limit)
{
    CFExpected_np<int> fd = CFDeviceRootOpen_np(devicePath, CFFileReadFlags_np);
    // The open error is passed on whole, so the caller can still ask noSuchFile().
    if (!fd)
        return CFFailure_np(fd.error());
    return CFFileReadWhole_np(*fd, limit);
}

void logRefusal(std::string_view reader, std::string_view path, const CFError_np& error)
{
    // An error without a message is dropped as well.
    if (!error.noSuchFile() && !error.message.empty())
        CFSystemLogWrite_np(std::string(reader) + ": " + std::string(path) + " not read: " + error.message);
}

} // namespace foundation

OBJC_IMPLEMENT(NSData, NSObject, &setupData)

NSData* NSData::dataWithContentsOfFile(const NSString* path)
{
    if (!path)
        return nullptr;
    CFExpected_np<std::vector<uint8_t>> read = foundation::readDeviceFile(path->str(), NSDataReadLimit);
    if (!read) {
        foundation::logRefusal("NSData", path->str(), read.error());
        return nullptr;
    }
    NSData* data = dataWithVector(std::move(*read));
    // Set only on this path; data made in any other way keeps an empty source path.
    data->sourcePath_ = path->str();
    return data;
}

NSData* NSData::dataWithContentsOfRealFile_np(const std::string& path)
{
    CFExpected_np<std::vector<uint8_t>> read = CFFileReadPath_np(path, NSDataReadLimit);
    // Unlike the device read, a refusal here gives nil without a log line.
    return read ? dataWithVector(std::move(*read)) : nullptr;
}

NSData* NSData::dataWithBytes(const void* bytes, size_t length)
{
    const auto* begin = static_cast<const uint8_t*>(bytes);
    // A null pointer or zero length gives empty data, not nil.
    return dataWithVector(begin && length ? std::vector<uint8_t>(begin, begin + length) : std::vector<uint8_t>());
}

NSData* NSData::dataWithVector(std::vector<uint8_t> bytes)
{
    NSData* d = alloc();
    // The vector arrives by value, so a caller that moves it in hands over the buffer without
    // copying the bytes.
    d->bytes_ = std::move(bytes);
    return static_cast<NSData*>(d->autorelease());
}

bool NSData::writeToFile_atomically(const NSString* path, bool atomically) const
{
    if (!path)
        return false;
    // The folder is opened inside the device root, which refuses a path
    // that is not absolute; the file itself is never reached through a link.
    auto [folder, name] = CFFileSplitPath_np(path->str());
    return writeIn(CFDeviceRootOpen_np(folder, O_PATH | O_DIRECTORY).value_or(-1), name, bytes_, atomically, true);
}

bool NSData::writeToRealFile_np(const std::string& path, bool atomically) const
{
    // open takes a C string and would stop at a NUL, reaching a different path from the one given.
    if (path.empty() || path.find('\0') != std::string::npos)
        return false;
    auto [folder, name] = CFFileSplitPath_np(path);
    int dirFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Links are followed here: a write in place through one changes the file it points to.
    return writeIn(dirFd, name, bytes_, atomically, false);
}
