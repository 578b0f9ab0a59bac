#include "FrameBuffer.h"

#include <CoreFoundation/CFFile_np.h>
#include <QuartzCore/CARenderer.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace simdev {

namespace {

constexpr char Magic[8] = { 'I', 'W', 'F', 'R', 'A', 'M', 'E', '2' };
constexpr size_t HeaderBytes = 4096;
// How often a reader starts again when the app rewrote the slot it was
// copying; the app would have to commit two frames during each copy.
constexpr int ReadAttempts = 16;
// How much of a frame one pread reads (a multiple of a pixel).
constexpr size_t ReadPiece = 256 * 1024;
// Past this many separate rectangles a slot's stale area is kept as one.
constexpr size_t MaxStaleRects = 16;

struct Header {
    char magic[8];
    uint32_t width;
    uint32_t height;
    uint64_t sequence;
    uint32_t front;
    uint32_t reserved;
    uint64_t slotSequence[2];
};
static_assert(sizeof(Header) == 48);

size_t slotBytes(uint32_t width, uint32_t height)
{
    size_t bytes = size_t(width) * height * 4;
    return (bytes + 4095) / 4096 * 4096;
}

size_t fileBytes(uint32_t width, uint32_t height) { return HeaderBytes + 2 * slotBytes(width, height); }

template <typename T> std::atomic_ref<T> shared(T& field) { return std::atomic_ref<T>(field); }

FrameRect unite(const FrameRect& a, const FrameRect& b)
{
    uint32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    uint32_t x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return { x0, y0, x1 - x0, y1 - y0 };
}

bool readAt(int fd, void* into, size_t length, off_t at)
{
    auto* bytes = static_cast<uint8_t*>(into);
    size_t done = 0;
    while (done < length) {
        ssize_t n = pread(fd, bytes + done, length - done, at + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Sets every pixel's alpha (the high byte of a little-endian RGBA word).
void forceOpaque(uint8_t* px, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        uint32_t v;
        std::memcpy(&v, px + i * 4, 4);
        v |= 0xff000000u;
        std::memcpy(px + i * 4, &v, 4);
    }
}

} // namespace

FrameBufferWriter::~FrameBufferWriter() { close(); }

void FrameBufferWriter::close()
{
    if (map_)
        munmap(map_, mapSize_);
    if (fd_ >= 0)
        ::close(fd_);
    if (!pendingPath_.empty())
        unlink(pendingPath_.c_str());
    map_ = nullptr;
    fd_ = -1;
    pendingPath_.clear();
    front_ = -1;
}

bool FrameBufferWriter::open(const std::string& path, uint32_t width, uint32_t height, std::string& error)
{
    close();
    if (width == 0 || height == 0 || width > CAPixelBufferMaxSide_np || height > CAPixelBufferMaxSide_np) {
        error = "no frame buffer of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
        return false;
    }
    // Made as the one file writer makes its temporaries, and renamed into
    // place by the first commit; a mapped buffer is not synced.
    std::string folder = CFFileSplitPath_np(path).first;
    CFFileDescriptor_np folderFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string name;
    int fd = folderFd.get() < 0 ? -1 : CFFileCreateTemporary_np(folderFd.get(), name);
    int openError = errno;
    folderFd.reset();
    if (fd < 0) {
        error = "cannot make " + path + ": " + std::strerror(openError);
        return false;
    }
    std::string temp = folder + "/" + name;
    size_t size = fileBytes(width, height);
    void* map = MAP_FAILED;
    if (ftruncate(fd, off_t(size)) == 0)
        map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        error = "cannot map " + path + ": " + std::strerror(errno);
        ::close(fd);
        unlink(temp.c_str());
        return false;
    }
    fd_ = fd;
    map_ = static_cast<uint8_t*>(map);
    mapSize_ = size;
    path_ = path;
    pendingPath_ = temp;
    width_ = width;
    height_ = height;
    auto* header = reinterpret_cast<Header*>(map_);
    std::memcpy(header->magic, Magic, sizeof Magic);
    header->width = width;
    header->height = height;
    for (auto& stale : stale_)
        stale.assign(1, FrameRect { 0, 0, width, height });
    return true;
}

bool FrameBufferWriter::commit(const uint8_t* pixels, const std::vector<FrameRect>& changed, std::string& error)
{
    if (!map_) {
        error = "no frame buffer is open";
        return false;
    }
    for (const FrameRect& r : changed) {
        // Clipped to the frame: the compositor's rectangles always are.
        if (r.x >= width_ || r.y >= height_ || r.width == 0 || r.height == 0)
            continue;
        FrameRect clipped { r.x, r.y, std::min(r.width, width_ - r.x), std::min(r.height, height_ - r.y) };
        for (auto& stale : stale_) {
            stale.push_back(clipped);
            if (stale.size() > MaxStaleRects) {
                FrameRect all = stale.front();
                for (const FrameRect& s : stale)
                    all = unite(all, s);
                stale.assign(1, all);
            }
        }
    }
    auto* header = reinterpret_cast<Header*>(map_);
    int slot = front_ == 0 ? 1 : 0;
    uint8_t* base = map_ + HeaderBytes + size_t(slot) * slotBytes(width_, height_);
    size_t stride = size_t(width_) * 4;

    // Odd while the slot is written: the fence keeps the pixel stores after
    // the mark, the release store keeps them before the even one.
    uint64_t begun = shared(header->slotSequence[slot]).load(std::memory_order_relaxed) | 1;
    shared(header->slotSequence[slot]).store(begun, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (const FrameRect& r : stale_[slot])
        for (uint32_t y = r.y; y < r.y + r.height; ++y)
            std::memcpy(base + y * stride + size_t(r.x) * 4, pixels + y * stride + size_t(r.x) * 4,
                        size_t(r.width) * 4);
    stale_[slot].clear();
    shared(header->slotSequence[slot]).store(begun + 1, std::memory_order_release);
    shared(header->front).store(uint32_t(slot), std::memory_order_release);
    shared(header->sequence).fetch_add(1, std::memory_order_release);
    front_ = slot;

    if (!pendingPath_.empty()) {
        if (rename(pendingPath_.c_str(), path_.c_str()) != 0) {
            error = "cannot put " + path_ + " in place: " + std::strerror(errno);
            return false;
        }
        pendingPath_.clear();
    }
    return true;
}

uint64_t FrameBufferWriter::sequence() const
{
    return map_ ? shared(reinterpret_cast<Header*>(map_)->sequence).load(std::memory_order_acquire) : 0;
}

std::optional<FrameRead> readFrameBuffer(const std::string& path, uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0 || width > CAPixelBufferMaxSide_np || height > CAPixelBufferMaxSide_np)
        return std::nullopt;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<FrameRead> result;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && uint64_t(info.st_size) == fileBytes(width, height)) {
        size_t frameBytes = size_t(width) * height * 4;
        FrameRead frame;
        for (int attempt = 0; attempt < ReadAttempts; ++attempt) {
            Header before {}, after {};
            if (!readAt(fd, &before, sizeof before, 0) || std::memcmp(before.magic, Magic, sizeof Magic) != 0
                || before.width != width || before.height != height || before.front > 1)
                break;
            uint32_t slot = before.front;
            // The front slot is only odd before the first frame is in.
            if (before.slotSequence[slot] & 1)
                break;
            frame.rgba.resize(frameBytes);
            off_t at = off_t(HeaderBytes + size_t(slot) * slotBytes(width, height));
            std::atomic_thread_fence(std::memory_order_acquire);
            // In pieces that stay in the cache while their alphas are set.
            bool read = true;
            for (size_t done = 0; done < frameBytes && read; done += ReadPiece) {
                size_t piece = std::min(ReadPiece, frameBytes - done);
                read = readAt(fd, frame.rgba.data() + done, piece, at + off_t(done));
                if (read)
                    forceOpaque(frame.rgba.data() + done, piece / 4);
            }
            if (!read)
                break;
            std::atomic_thread_fence(std::memory_order_acquire);
            if (!readAt(fd, &after, sizeof after, 0))
                break;
            if (after.slotSequence[slot] != before.slotSequence[slot])
                continue;
            frame.sequence = before.sequence;
            result = std::move(frame);
            break;
        }
    }
    ::close(fd);
    return result;
}

bool writeFrameFile(const std::string& path, const Bitmap& bitmap, std::string& error)
{
    if (bitmap.rgba.size() != size_t(bitmap.width) * bitmap.height * 4) {
        error = "not a whole picture for " + path;
        return false;
    }
    FrameBufferWriter writer;
    return writer.open(path, bitmap.width, bitmap.height, error) && writer.commit(bitmap.rgba.data(), {}, error);
}

std::optional<Bitmap> readFrameFile(const std::string& path, uint32_t width, uint32_t height)
{
    auto frame = readFrameBuffer(path, width, height);
    if (!frame)
        return std::nullopt;
    return Bitmap { width, height, std::move(frame->rgba) };
}

} // namespace simdev
