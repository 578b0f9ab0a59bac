#include <UIKit/UIPasteboard.h>

#include <Foundation/DeviceRoot.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The content of a pasteboard kept in memory (no device root).
std::vector<uint8_t>& memoryContent()
{
    static auto* bytes = new std::vector<uint8_t>;
    return *bytes;
}

id generalPasteboardImp(id, SEL) { return UIPasteboard::generalPasteboard(); }
void setImageImp(id, SEL, id imageObject);
id imageImp(id self, SEL);

void setupPasteboard(Class cls)
{
    class_addMethod(cls, "setImage:"_sel, imp_cast(&setImageImp), "v@:@");
    class_addMethod(cls, "image"_sel, imp_cast(&imageImp), "@@:");
    class_addMethod(object_getClass(reinterpret_cast<id>(cls)), "generalPasteboard"_sel,
                    imp_cast(&generalPasteboardImp), "@@:");
}

bool writeAll(int fd, const uint8_t* bytes, size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Writes to a unique temporary file in the same folder, then renames it over
// `path`: rename within one file system replaces the name in one step.
bool storeAtomically(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::error_code ec;
    std::filesystem::path target(path);
    std::filesystem::create_directories(target.parent_path(), ec);
    std::string temp = (target.parent_path() / ".pasteboard.XXXXXX").string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        fprintf(stderr, "pasteboard: cannot create a file beside %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    ::fchmod(fd, 0644);
    bool written = writeAll(fd, bytes.data(), bytes.size());
    int savedErrno = errno;
    if (::close(fd) != 0)
        written = false;
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        fprintf(stderr, "pasteboard: cannot store %s: %s\n", path.c_str(), strerror(written ? errno : savedErrno));
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void setImageImp(id, SEL, id imageObject)
{
    const auto* image = reinterpret_cast<const UIImage*>(imageObject);
    std::optional<std::string> path = UIPasteboard::storagePath_np();
    if (!image) {
        if (path)
            ::unlink(path->c_str());
        else
            memoryContent().clear();
        return;
    }
    AutoreleaseScope scope;
    NSData* png = UIImagePNGRepresentation(image);
    if (!png) {
        fprintf(stderr, "pasteboard: the image cannot be encoded; content kept\n");
        return;
    }
    if (path)
        storeAtomically(*path, png->vector());
    else
        memoryContent() = png->vector();
}

id imageImp(id self, SEL)
{
    NSData* data = reinterpret_cast<UIPasteboard*>(self)->imageData_np();
    return data ? UIImage::imageWithData_scale(data, 1) : nullptr;
}

} // namespace

OBJC_IMPLEMENT(UIPasteboard, NSObject, &setupPasteboard)

UIPasteboard* UIPasteboard::generalPasteboard()
{
    static UIPasteboard* shared = objc_immortal(UIPasteboard::alloc());
    return shared;
}

void UIPasteboard::setImage(const UIImage* image) { objc_send<void>(this, "setImage:"_sel, image); }

UIImage* UIPasteboard::image() const { return objc_send<UIImage*>(this, "image"_sel); }

NSData* UIPasteboard::imageData_np() const
{
    std::optional<std::string> path = storagePath_np();
    if (!path)
        return memoryContent().empty() ? nullptr : NSData::dataWithVector(memoryContent());
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(*path, ec);
    if (ec || size == 0 || size > NSDataReadLimit)
        return nullptr;
    // The file is replaced by rename, never rewritten in place, so the open
    // file is one whole content even if a new one lands meanwhile.
    std::ifstream in(*path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        return nullptr;
    return NSData::dataWithVector(std::move(bytes));
}

std::optional<std::string> UIPasteboard::storagePath_np() { return device::resolve(UIPasteboardDevicePath_np); }
