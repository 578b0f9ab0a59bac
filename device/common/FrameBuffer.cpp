#include "FrameBuffer.h"

#include "Files.h"

#include <CoreFoundation/CFFile_np.h>
#include <CoreFoundation/CFOS_np.h>
#include <QuartzCore/CARenderer.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace simdev {

namespace {

constexpr char Magic[8] = { 'I', 'W', 'F', 'R', 'A', 'M', 'E', '2' };
constexpr size_t HeaderBytes = 4096;
// How long a reader goes on when the app keeps rewriting the slot it was
// copying, asking the app to wait for it.
constexpr int64_t ReadTimeoutNs = 1'000'000'000;
// The longest an app leaves a slot alone for a reader, and how long after
// the reader's last request it still does.
constexpr int64_t MaxHoldNs = 100'000'000;
constexpr int64_t HoldForNs = 1'000'000'000;
// How much of a frame one pread reads (a multiple of a pixel).
constexpr size_t ReadPiece = 256 * 1024;
// Past this many separate rectangles a slot's stale area is kept as one.
constexpr size_t MaxStaleRects = 16;

// What the app writes, all of it with every frame.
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

// What readers write, right after: until when (monotonic nanoseconds) the
// app should leave a slot alone for `holdNs` after it stops being the
// front.
struct ReaderRequest {
    int64_t until;
    int64_t holdNs;
};
constexpr off_t RequestAt = sizeof(Header);
constexpr off_t SlotSequenceAt = offsetof(Header, slotSequence);

size_t slotBytes(uint32_t width, uint32_t height)
{
    size_t bytes = size_t(width) * height * 4;
    return (bytes + 4095) / 4096 * 4096;
}

size_t fileBytes(uint32_t width, uint32_t height) { return HeaderBytes + 2 * slotBytes(width, height); }

int64_t monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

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
        ssize_t n = CFOS_np().pread(fd, bytes + done, length - done, at + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Writes the rows the rectangles cross, whole, from the frame to the slot
// at `slotAt`: each run of rows is one contiguous piece of the file and one
// call, which costs less than a call per row of a rectangle alone, and the
// frame holds the newest pixels of every row. Rows that several rectangles
// cross are written once.
bool writeRows(int fd, const uint8_t* pixels, uint32_t width, const std::vector<FrameRect>& rects, off_t slotAt)
{
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (const FrameRect& r : rects)
        runs.emplace_back(r.y, r.y + r.height);
    std::sort(runs.begin(), runs.end());
    size_t stride = size_t(width) * 4;
    for (size_t i = 0; i < runs.size();) {
        auto [first, end] = runs[i];
        for (++i; i < runs.size() && runs[i].first <= end; ++i)
            end = std::max(end, runs[i].second);
        size_t offset = size_t(first) * stride;
        if (!CFFileWriteAllAt_np(fd, pixels + offset, stride * (end - first), slotAt + off_t(offset)))
            return false;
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
    if (fd_ >= 0)
        ::close(fd_);
    if (!pendingPath_.empty())
        unlink(pendingPath_.c_str());
    fd_ = -1;
    pendingPath_.clear();
    front_ = -1;
    device_ = inode_ = 0;
}

CFExpected_np<> FrameBufferWriter::open(const std::string& path, uint32_t width, uint32_t height)
{
    close();
    if (width == 0 || height == 0 || width > CAPixelBufferMaxSide_np || height > CAPixelBufferMaxSide_np)
        return CFFailure_np("no frame buffer of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    // Made as the one file writer makes its temporaries, and renamed into
    // place by the first commit; a frame buffer is not synced.
    std::string folder = CFFileSplitPath_np(path).first;
    CFFileDescriptor_np folderFd(CFOS_np().open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    std::string name;
    int fd = folderFd.get() < 0 ? -1 : CFFileCreateTemporary_np(folderFd.get(), name);
    int openError = errno;
    folderFd.reset();
    if (fd < 0)
        return CFFailure_np(systemError("cannot make " + path + ": ", openError));
    std::string temp = folder + "/" + name;
    if (ftruncate(fd, off_t(fileBytes(width, height))) != 0) {
        CFError_np error = systemError("cannot size " + path + ": ");
        ::close(fd);
        unlink(temp.c_str());
        return CFFailure_np(std::move(error));
    }
    fd_ = fd;
    path_ = path;
    pendingPath_ = temp;
    width_ = width;
    height_ = height;
    for (auto& stale : stale_)
        stale.assign(1, FrameRect { 0, 0, width, height });
    return {};
}

bool FrameBufferWriter::damaged() const
{
    struct stat open {
    }, named {};
    return CFOS_np().fstat(fd_, &open) != 0 || uint64_t(open.st_size) != fileBytes(width_, height_)
        || open.st_nlink == 0 || lstat(path_.c_str(), &named) != 0 || uint64_t(named.st_dev) != device_
        || uint64_t(named.st_ino) != inode_;
}

void FrameBufferWriter::honourReaders()
{
    ReaderRequest request {};
    if (!readAt(fd_, &request, sizeof request, RequestAt))
        return;
    int64_t now = monotonicNs();
    if (request.until <= now || request.until > now + HoldForNs || request.holdNs <= 0)
        return;
    int64_t wake = lastCommit_ + std::min(request.holdNs, MaxHoldNs);
    if (wake > now) {
        timespec wait { time_t((wake - now) / 1'000'000'000), long((wake - now) % 1'000'000'000) };
        nanosleep(&wait, nullptr);
    }
}

CFExpected_np<> FrameBufferWriter::commit(const uint8_t* pixels, const std::vector<FrameRect>& changed)
{
    if (fd_ < 0)
        return CFFailure_np(CFError_np::system(EBADF, "no frame buffer is open"));
    // Cut short, grown, removed or replaced since the last frame: a new
    // file takes its place, and this frame is written whole.
    if (pendingPath_.empty() && damaged()) {
        std::string path = path_;
        if (CFExpected_np<> opened = open(path, width_, height_); !opened)
            return opened;
        ++remade_;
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
    int slot = front_ == 0 ? 1 : 0;
    off_t slotAt = off_t(HeaderBytes + size_t(slot) * slotBytes(width_, height_));
    if (front_ >= 0)
        honourReaders();

    // Odd while the slot is written; each step is a call of its own, so a
    // reader that sees one sees every step before it.
    uint64_t begun = slotSequence_[slot] | 1;
    bool written = CFFileWriteAllAt_np(fd_, &begun, sizeof begun, SlotSequenceAt + off_t(slot) * 8);
    written = written && writeRows(fd_, pixels, width_, stale_[slot], slotAt);
    uint64_t finished = begun + 1;
    written = written && CFFileWriteAllAt_np(fd_, &finished, sizeof finished, SlotSequenceAt + off_t(slot) * 8);
    if (!written) {
        CFError_np error = systemError("cannot write " + path_ + ": ");
        // Written whole the next time.
        stale_[slot].assign(1, FrameRect { 0, 0, width_, height_ });
        return CFFailure_np(std::move(error));
    }
    stale_[slot].clear();
    slotSequence_[slot] = finished;
    Header header {};
    std::memcpy(header.magic, Magic, sizeof Magic);
    header.width = width_;
    header.height = height_;
    header.sequence = sequence_ + 1;
    header.front = uint32_t(slot);
    header.slotSequence[0] = slotSequence_[0];
    header.slotSequence[1] = slotSequence_[1];
    if (!CFFileWriteAllAt_np(fd_, &header, sizeof header, 0))
        return CFFailure_np(systemError("cannot write " + path_ + ": "));
    ++sequence_;
    front_ = slot;
    lastCommit_ = monotonicNs();

    if (!pendingPath_.empty()) {
        struct stat st { };
        if (CFOS_np().renameat(AT_FDCWD, pendingPath_.c_str(), AT_FDCWD, path_.c_str()) != 0
            || CFOS_np().fstat(fd_, &st) != 0)
            return CFFailure_np(systemError("cannot put " + path_ + " in place: "));
        pendingPath_.clear();
        device_ = uint64_t(st.st_dev);
        inode_ = uint64_t(st.st_ino);
    }
    return {};
}

CFExpected_np<FrameRead> readFrameBuffer(const std::string& path, uint32_t width, uint32_t height)
{
    auto failure = [](std::string why) { return CFFailure_np(std::move(why)); };
    if (width == 0 || height == 0 || width > CAPixelBufferMaxSide_np || height > CAPixelBufferMaxSide_np)
        return failure("no screen of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    // Open for writing too where it may be, to ask the app to wait.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = CFOS_np().open(path.c_str(), O_RDWR | flags, 0);
    if (fd < 0 && errno != ENOENT)
        fd = CFOS_np().open(path.c_str(), O_RDONLY | flags, 0);
    if (fd < 0)
        return CFFailure_np(CFError_np::system());
    CFFileDescriptor_np owned(fd);
    struct stat info { };
    if (CFOS_np().fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || uint64_t(info.st_size) != fileBytes(width, height))
        return failure("not a frame buffer of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    size_t frameBytes = size_t(width) * height * 4;
    FrameRead frame;
    int64_t started = monotonicNs();
    bool asked = false;
    CFExpected_np<FrameRead> result = failure("the app rewrote its frame throughout the read");
    for (;;) {
        Header before {}, after {};
        if (!readAt(fd, &before, sizeof before, 0) || std::memcmp(before.magic, Magic, sizeof Magic) != 0
            || before.width != width || before.height != height || before.front > 1)
            return failure("its header is not a frame buffer's of " + std::to_string(width) + " x "
                           + std::to_string(height) + " pixels");
        uint32_t slot = before.front;
        // The front slot is finished before it becomes the front.
        if (before.slotSequence[slot] & 1)
            return failure("its front slot was never finished");
        int64_t begun = monotonicNs();
        frame.rgba.resize(frameBytes);
        off_t at = off_t(HeaderBytes + size_t(slot) * slotBytes(width, height));
        // In pieces that stay in the cache while their alphas are set.
        bool read = true;
        for (size_t done = 0; done < frameBytes && read; done += ReadPiece) {
            size_t piece = std::min(ReadPiece, frameBytes - done);
            read = readAt(fd, frame.rgba.data() + done, piece, at + off_t(done));
            if (read)
                forceOpaque(frame.rgba.data() + done, piece / 4);
        }
        if (!read || !readAt(fd, &after, sizeof after, 0))
            return failure("it was cut short while it was read");
        if (after.slotSequence[slot] == before.slotSequence[slot]) {
            frame.sequence = before.sequence;
            result = std::move(frame);
            break;
        }
        int64_t now = monotonicNs();
        if (now - started > ReadTimeoutNs)
            break;
        // The app came back to this slot while it was copied: ask it to
        // leave a slot alone for twice as long as a copy takes.
        ReaderRequest request { now + HoldForNs, std::max<int64_t>(2 * (now - begun), 1'000'000) };
        asked = CFOS_np().pwrite(fd, &request, sizeof request, RequestAt) == ssize_t(sizeof request) || asked;
    }
    if (asked) {
        ReaderRequest none {};
        (void)!CFOS_np().pwrite(fd, &none, sizeof none, RequestAt);
    }
    return result;
}

CFExpected_np<uint64_t> readFrameBufferRects(const std::string& path, uint32_t width, uint32_t height,
                                             const std::vector<FrameRect>& rects, std::vector<uint8_t>& pixels)
{
    auto failure = [](std::string why) { return CFFailure_np(std::move(why)); };
    if (width == 0 || height == 0 || width > CAPixelBufferMaxSide_np || height > CAPixelBufferMaxSide_np)
        return failure("no screen of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    size_t bytes = 0;
    for (const FrameRect& r : rects) {
        if (r.x >= width || r.y >= height || r.width > width - r.x || r.height > height - r.y)
            return failure("a rectangle outside the frame");
        bytes += size_t(r.width) * r.height * 4;
    }
    int fd = CFOS_np().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0)
        return CFFailure_np(CFError_np::system());
    CFFileDescriptor_np owned(fd);
    struct stat info { };
    if (CFOS_np().fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || uint64_t(info.st_size) != fileBytes(width, height))
        return failure("not a frame buffer of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    pixels.resize(bytes);
    size_t stride = size_t(width) * 4;
    constexpr int Tries = 4;
    for (int attempt = 0; attempt < Tries; ++attempt) {
        Header before {}, after {};
        if (!readAt(fd, &before, sizeof before, 0) || std::memcmp(before.magic, Magic, sizeof Magic) != 0
            || before.width != width || before.height != height || before.front > 1)
            return failure("its header is not a frame buffer's of " + std::to_string(width) + " x "
                           + std::to_string(height) + " pixels");
        uint32_t slot = before.front;
        if (before.slotSequence[slot] & 1)
            return failure("its front slot was never finished");
        off_t slotAt = off_t(HeaderBytes + size_t(slot) * slotBytes(width, height));
        uint8_t* out = pixels.data();
        bool read = true;
        for (const FrameRect& r : rects) {
            size_t row = size_t(r.width) * 4;
            off_t at = slotAt + off_t(size_t(r.y) * stride + size_t(r.x) * 4);
            // Whole rows are one piece of the file.
            if (r.width == width) {
                read = read && readAt(fd, out, row * r.height, at);
            } else {
                for (uint32_t y = 0; y < r.height && read; ++y)
                    read = readAt(fd, out + y * row, row, at + off_t(y * stride));
            }
            if (!read)
                break;
            forceOpaque(out, size_t(r.width) * r.height);
            out += row * r.height;
        }
        if (!read || !readAt(fd, &after, sizeof after, 0))
            return failure("it was cut short while it was read");
        if (after.slotSequence[slot] == before.slotSequence[slot])
            return before.sequence;
    }
    return failure("the app rewrote its frame throughout the read");
}

CFExpected_np<> writeFrameFile(const std::string& path, const Bitmap& bitmap)
{
    if (bitmap.rgba.size() != size_t(bitmap.width) * bitmap.height * 4)
        return CFFailure_np("not a whole picture for " + path);
    FrameBufferWriter writer;
    if (CFExpected_np<> opened = writer.open(path, bitmap.width, bitmap.height); !opened)
        return opened;
    return writer.commit(bitmap.rgba.data(), {});
}

std::optional<Bitmap> readFrameFile(const std::string& path, uint32_t width, uint32_t height)
{
    auto frame = readFrameBuffer(path, width, height);
    if (!frame)
        return std::nullopt;
    return Bitmap { width, height, std::move(frame->rgba) };
}

} // namespace simdev
