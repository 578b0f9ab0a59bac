#include "FrameBuffer.h"

#include "Files.h"

#include <CoreFoundation/CFFile_np.h>
#include <CoreFoundation/CFOS_np.h>
#include <QuartzCore/CARenderer.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace simdev {

namespace {

constexpr char SegmentMagic[8] = { 'I', 'W', 'F', 'R', 'A', 'M', 'E', '3' };
constexpr char RecordMagic[8] = { 'I', 'W', 'F', 'R', 'E', 'C', 'D', '1' };
constexpr size_t HeaderBytes = 4096;
// How long a reader goes on when the app keeps rewriting the slot it was
// copying, asking the app to wait for it.
constexpr int64_t ReadTimeoutNs = 1'000'000'000;
// The longest an app leaves a slot alone for a reader, and how long after
// the reader's last request it still does.
constexpr int64_t MaxHoldNs = 100'000'000;
constexpr int64_t HoldForNs = 1'000'000'000;
// Past this many separate rectangles a slot's stale area is kept as one.
constexpr size_t MaxStaleRects = 16;

// What the app writes at the segment's start, all of it with every frame.
struct Header {
    char magic[8];
    uint32_t width;
    uint32_t height;
    uint64_t sequence;
    uint32_t front;
    uint32_t reserved;
    uint64_t slotSequence[2];
    uint8_t token[16];
};
static_assert(sizeof(Header) == 64);

// What readers write, right after: until when (monotonic nanoseconds) the
// app should leave a slot alone for `holdNs` after it stops being the
// front.
struct ReaderRequest {
    int64_t until;
    int64_t holdNs;
};
static_assert(sizeof(Header) + sizeof(ReaderRequest) <= HeaderBytes);

// The file that names the segment.
struct Record {
    char magic[8];
    int32_t segment;
    uint32_t width;
    uint32_t height;
    uint32_t reserved;
    uint8_t token[16];
};
static_assert(sizeof(Record) == 40);

static_assert(std::atomic_ref<uint64_t>::is_always_lock_free && std::atomic_ref<int64_t>::is_always_lock_free
                  && std::atomic_ref<uint32_t>::is_always_lock_free,
              "the header is shared between processes, so its words must be lock-free");

size_t frameBytes(uint32_t width, uint32_t height) { return size_t(width) * height * 4; }

size_t slotBytes(uint32_t width, uint32_t height) { return (frameBytes(width, height) + 4095) / 4096 * 4096; }

size_t segmentBytes(uint32_t width, uint32_t height) { return HeaderBytes + 2 * slotBytes(width, height); }

Header* headerOf(void* map) { return static_cast<Header*>(map); }
ReaderRequest* requestOf(void* map)
{
    return reinterpret_cast<ReaderRequest*>(static_cast<char*>(map) + sizeof(Header));
}

template <typename T> std::atomic_ref<T> word(T& value) { return std::atomic_ref<T>(value); }

int64_t monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool validSize(uint32_t width, uint32_t height)
{
    return width != 0 && height != 0 && width <= CAPixelBufferMaxSide_np && height <= CAPixelBufferMaxSide_np;
}

FrameRect unite(const FrameRect& a, const FrameRect& b)
{
    uint32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    uint32_t x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return { x0, y0, x1 - x0, y1 - y0 };
}

bool contains(const FrameRect& outer, const FrameRect& inner)
{
    return outer.x <= inner.x && outer.y <= inner.y && inner.x + inner.width <= outer.x + outer.width
        && inner.y + inner.height <= outer.y + outer.height;
}

void addStale(std::vector<FrameRect>& stale, const FrameRect& r)
{
    stale.push_back(r);
    if (stale.size() > MaxStaleRects) {
        FrameRect all = stale.front();
        for (const FrameRect& s : stale)
            all = unite(all, s);
        stale.assign(1, all);
    }
}

// Copies the rectangle's pixels between two frames of `width` pixels a row.
void copyRect(uint8_t* to, const uint8_t* from, uint32_t width, const FrameRect& r)
{
    size_t stride = size_t(width) * 4;
    if (r.x == 0 && r.width == width) {
        std::memcpy(to + r.y * stride, from + r.y * stride, stride * r.height);
        return;
    }
    for (uint32_t y = r.y; y < r.y + r.height; ++y)
        std::memcpy(to + y * stride + size_t(r.x) * 4, from + y * stride + size_t(r.x) * 4, size_t(r.width) * 4);
}

// Copies `count` pixels, setting every alpha (the high byte of a
// little-endian RGBA word) on the way; a clone per instruction set, as the
// copy must keep up with memcpy.
__attribute__((target_clones("avx2", "default"))) void copyOpaque(uint8_t* to, const uint8_t* from, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        uint32_t v;
        std::memcpy(&v, from + i * 4, 4);
        v |= 0xff000000u;
        std::memcpy(to + i * 4, &v, 4);
    }
}

} // namespace

FrameBufferWriter::~FrameBufferWriter() { close(); }

uint8_t* FrameBufferWriter::slot(int index) const
{
    return static_cast<uint8_t*>(map_) + HeaderBytes + size_t(index) * slotBytes(width_, height_);
}

void FrameBufferWriter::close()
{
    if (map_)
        ::shmdt(map_);
    if (recordFd_ >= 0)
        ::close(recordFd_);
    map_ = nullptr;
    segment_ = -1;
    recordFd_ = -1;
    front_ = drawing_ = -1;
    fresh_ = recordPending_ = true;
    device_ = inode_ = 0;
    changed_ = {};
}

CFExpected_np<> FrameBufferWriter::open(const std::string& path, uint32_t width, uint32_t height)
{
    close();
    if (!validSize(width, height))
        return CFFailure_np("no frame buffer of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    uint8_t token[sizeof token_];
    if (::getrandom(token, sizeof token, 0) != ssize_t(sizeof token))
        return CFFailure_np(systemError("cannot make " + path + ": "));
    int segment = ::shmget(IPC_PRIVATE, segmentBytes(width, height), IPC_CREAT | IPC_EXCL | 0600);
    void* map = segment < 0 ? reinterpret_cast<void*>(-1) : CFOS_np().shmat(segment, nullptr, 0);
    int made = errno;
    // Marked for removal at once: it stays while any process has it
    // attached, and readers may still attach it by its id.
    if (segment >= 0)
        ::shmctl(segment, IPC_RMID, nullptr);
    if (map == reinterpret_cast<void*>(-1))
        return CFFailure_np(systemError("cannot make " + path + ": ", made));
    map_ = map;
    segment_ = segment;
    std::memcpy(token_, token, sizeof token);
    path_ = path;
    width_ = width;
    height_ = height;
    sequence_ = 0;
    slotSequence_[0] = slotSequence_[1] = 0;
    Header* header = headerOf(map_);
    std::memcpy(header->magic, SegmentMagic, sizeof SegmentMagic);
    header->width = width;
    header->height = height;
    // No front slot until the first frame.
    header->front = 2;
    std::memcpy(header->token, token_, sizeof token_);
    for (auto& stale : stale_)
        stale.assign(1, FrameRect { 0, 0, width, height });
    return {};
}

bool FrameBufferWriter::recordDamaged() const
{
    // Any write to the record moves its change time on, so two calls tell
    // whether it is still the one put in place, as it was.
    struct stat open {
    }, named {};
    return recordFd_ < 0 || CFOS_np().fstat(recordFd_, &open) != 0 || uint64_t(open.st_size) != sizeof(Record)
        || open.st_nlink == 0 || open.st_ctim.tv_sec != changed_.tv_sec || open.st_ctim.tv_nsec != changed_.tv_nsec
        || lstat(path_.c_str(), &named) != 0 || uint64_t(named.st_dev) != device_ || uint64_t(named.st_ino) != inode_;
}

CFExpected_np<> FrameBufferWriter::placeRecord()
{
    Record record {};
    std::memcpy(record.magic, RecordMagic, sizeof RecordMagic);
    record.segment = segment_;
    record.width = width_;
    record.height = height_;
    std::memcpy(record.token, token_, sizeof token_);
    // A record is not synced: it names a segment that goes with its app.
    if (CFExpected_np<> replaced = CFFileReplaceAtPath_np(path_, &record, sizeof record, CFFileSync_np::none);
        !replaced)
        return CFFailure_np(replaced.error().prefixed("cannot put " + path_ + " in place: "));
    if (recordFd_ >= 0)
        ::close(recordFd_);
    recordFd_ = CFOS_np().open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
    struct stat st { };
    Record held {};
    // Found damaged by the next frame unless it is the record just written.
    if (recordFd_ >= 0 && CFOS_np().fstat(recordFd_, &st) == 0
        && CFOS_np().pread(recordFd_, &held, sizeof held, 0) == ssize_t(sizeof held)
        && std::memcmp(&held, &record, sizeof record) == 0) {
        device_ = uint64_t(st.st_dev);
        inode_ = uint64_t(st.st_ino);
        changed_ = st.st_ctim;
    }
    // One replaced again meanwhile is found by the next frame's check.
    recordPending_ = false;
    return {};
}

void FrameBufferWriter::honourReaders()
{
    ReaderRequest* request = requestOf(map_);
    int64_t until = word(request->until).load(std::memory_order_relaxed);
    int64_t holdNs = word(request->holdNs).load(std::memory_order_relaxed);
    int64_t now = monotonicNs();
    if (until <= now || until > now + HoldForNs || holdNs <= 0)
        return;
    int64_t wake = lastCommit_ + std::min(holdNs, MaxHoldNs);
    if (wake > now) {
        timespec wait { time_t((wake - now) / 1'000'000'000), long((wake - now) % 1'000'000'000) };
        nanosleep(&wait, nullptr);
    }
}

uint8_t* FrameBufferWriter::beginFrame(const std::vector<FrameRect>& changed, std::vector<FrameRect>& redraw)
{
    redraw.clear();
    if (!map_)
        return nullptr;
    // A record cut short, grown, removed or replaced since the last frame
    // is put back, and this frame is drawn whole.
    if (!recordPending_ && recordDamaged()) {
        recordPending_ = true;
        fresh_ = true;
        ++remade_;
    }
    if (fresh_) {
        redraw.assign(1, FrameRect { 0, 0, width_, height_ });
    } else {
        for (const FrameRect& r : changed) {
            // Clipped to the frame: the compositor's rectangles always are.
            if (r.x >= width_ || r.y >= height_ || r.width == 0 || r.height == 0)
                continue;
            redraw.push_back(
                FrameRect { r.x, r.y, std::min(r.width, width_ - r.x), std::min(r.height, height_ - r.y) });
        }
    }
    int index = front_ == 0 ? 1 : 0;
    if (front_ >= 0)
        honourReaders();
    // Odd while the slot is written: a reader that finds it so, or finds
    // it changed after its copy, reads again.
    uint64_t begun = slotSequence_[index] | 1;
    word(headerOf(map_)->slotSequence[index]).store(begun, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    uint8_t* pixels = slot(index);
    // What the slot lacks of the last frame, from the front slot, where
    // this frame does not draw over it anyway.
    if (!fresh_ && front_ >= 0) {
        for (const FrameRect& s : stale_[index]) {
            bool covered
                = std::any_of(redraw.begin(), redraw.end(), [&](const FrameRect& r) { return contains(r, s); });
            if (!covered)
                copyRect(pixels, slot(front_), width_, s);
        }
    }
    drawing_ = index;
    redraw_ = redraw;
    backReleased_ = false;
    return pixels;
}

CFExpected_np<> FrameBufferWriter::finishFrame()
{
    if (!map_ || drawing_ < 0)
        return CFFailure_np("no frame was begun");
    int index = drawing_;
    drawing_ = -1;
    uint64_t finished = (slotSequence_[index] | 1) + 1;
    slotSequence_[index] = finished;
    stale_[index].clear();
    for (const FrameRect& r : redraw_)
        addStale(stale_[1 - index], r);
    fresh_ = false;
    // The header again whole, its words last: the finished count before the
    // slot becomes the front.
    Header* header = headerOf(map_);
    std::memcpy(header->magic, SegmentMagic, sizeof SegmentMagic);
    header->width = width_;
    header->height = height_;
    std::memcpy(header->token, token_, sizeof token_);
    word(header->slotSequence[1 - index]).store(slotSequence_[1 - index], std::memory_order_relaxed);
    word(header->slotSequence[index]).store(finished, std::memory_order_release);
    word(header->sequence).store(sequence_ + 1, std::memory_order_release);
    word(header->front).store(uint32_t(index), std::memory_order_release);
    ++sequence_;
    front_ = index;
    lastCommit_ = monotonicNs();
    if (!recordPending_)
        return {};
    return placeRecord();
}

void FrameBufferWriter::releaseBackSlot()
{
    if (!map_ || front_ < 0 || drawing_ >= 0 || backReleased_)
        return;
    int index = 1 - front_;
    honourReaders();
    uint64_t begun = slotSequence_[index] | 1;
    word(headerOf(map_)->slotSequence[index]).store(begun, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    // The segment's pages are freed, and read back as zeros.
    if (::madvise(slot(index), slotBytes(width_, height_), MADV_REMOVE) != 0)
        ::madvise(slot(index), slotBytes(width_, height_), MADV_DONTNEED);
    slotSequence_[index] = begun + 1;
    word(headerOf(map_)->slotSequence[index]).store(slotSequence_[index], std::memory_order_release);
    stale_[index].assign(1, FrameRect { 0, 0, width_, height_ });
    backReleased_ = true;
}

CFExpected_np<> FrameBufferWriter::commit(const uint8_t* pixels, const std::vector<FrameRect>& changed)
{
    if (!map_)
        return CFFailure_np(CFError_np::system(EBADF, "no frame buffer is open"));
    std::vector<FrameRect> redraw;
    uint8_t* into = beginFrame(changed, redraw);
    for (const FrameRect& r : redraw)
        copyRect(into, pixels, width_, r);
    return finishFrame();
}

FrameBufferReader::FrameBufferReader(std::string path, uint32_t width, uint32_t height)
    : path_(std::move(path)),
      width_(width),
      height_(height)
{
}

FrameBufferReader::~FrameBufferReader() { detach(); }

void FrameBufferReader::detach()
{
    if (map_)
        ::shmdt(map_);
    map_ = nullptr;
    segment_ = -1;
}

CFExpected_np<> FrameBufferReader::attach()
{
    auto failure = [](std::string why) { return CFFailure_np(std::move(why)); };
    auto notOurs = [&] {
        return failure("not a frame buffer of " + std::to_string(width_) + " x " + std::to_string(height_) + " pixels");
    };
    if (!validSize(width_, height_))
        return failure("no screen of " + std::to_string(width_) + " x " + std::to_string(height_) + " pixels");
    int fd = CFOS_np().open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0)
        return CFFailure_np(CFError_np::system());
    CFFileDescriptor_np owned(fd);
    struct stat info { };
    Record record {};
    if (CFOS_np().fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || uint64_t(info.st_size) != sizeof record
        || CFOS_np().pread(fd, &record, sizeof record, 0) != ssize_t(sizeof record)
        || std::memcmp(record.magic, RecordMagic, sizeof RecordMagic) != 0 || record.width != width_
        || record.height != height_ || record.segment < 0)
        return notOurs();
    if (map_ && record.segment == segment_ && std::memcmp(record.token, token_, sizeof token_) == 0)
        return {};
    detach();
    // Only a segment of this user's own, that no other user may write, of
    // exactly the size the frame needs.
    shmid_ds segment {};
    if (::shmctl(record.segment, IPC_STAT, &segment) != 0 || segment.shm_perm.uid != ::geteuid()
        || (segment.shm_perm.mode & 077) != 0 || segment.shm_segsz != segmentBytes(width_, height_))
        return failure("it names no frame buffer of " + std::to_string(width_) + " x " + std::to_string(height_)
                       + " pixels");
    // Attached for writing too, to ask the app to wait.
    void* map = CFOS_np().shmat(record.segment, nullptr, 0);
    if (map == reinterpret_cast<void*>(-1))
        return CFFailure_np(systemError("its frame buffer cannot be attached: "));
    map_ = map;
    segment_ = record.segment;
    std::memcpy(token_, record.token, sizeof token_);
    return {};
}

CFExpected_np<uint64_t> FrameBufferReader::readInto(uint8_t* into)
{
    auto failure = [](std::string why) { return CFFailure_np(std::move(why)); };
    if (CFExpected_np<> attached = attach(); !attached)
        return CFFailure_np(attached.error());
    Header* header = headerOf(map_);
    ReaderRequest* request = requestOf(map_);
    const uint8_t* slots = static_cast<const uint8_t*>(map_) + HeaderBytes;
    size_t count = size_t(width_) * height_;
    int64_t started = monotonicNs();
    bool asked = false;
    CFExpected_np<uint64_t> result = failure("the app rewrote its frame throughout the read");
    for (;;) {
        CFExpected_np<FrontSlot> named = frontSlot();
        if (!named)
            return CFFailure_np(named.error());
        auto [front, sequence, before] = *named;
        int64_t begun = monotonicNs();
        copyOpaque(into, slots + size_t(front) * slotBytes(width_, height_), count);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (word(header->slotSequence[front]).load(std::memory_order_relaxed) == before) {
            result = sequence;
            break;
        }
        int64_t now = monotonicNs();
        if (now - started > ReadTimeoutNs)
            break;
        // The app came back to this slot while it was copied: ask it to
        // leave a slot alone for twice as long as a copy takes.
        word(request->holdNs).store(std::max<int64_t>(2 * (now - begun), 1'000'000), std::memory_order_relaxed);
        word(request->until).store(now + HoldForNs, std::memory_order_relaxed);
        asked = true;
    }
    if (asked) {
        word(request->until).store(0, std::memory_order_relaxed);
        word(request->holdNs).store(0, std::memory_order_relaxed);
    }
    return result;
}

CFExpected_np<FrameBufferReader::FrontSlot> FrameBufferReader::frontSlot() const
{
    Header* header = headerOf(map_);
    FrontSlot slot;
    slot.front = word(header->front).load(std::memory_order_acquire);
    slot.sequence = word(header->sequence).load(std::memory_order_acquire);
    Header fixed {};
    std::memcpy(&fixed, header, sizeof fixed);
    if (std::memcmp(fixed.magic, SegmentMagic, sizeof SegmentMagic) != 0 || fixed.width != width_
        || fixed.height != height_ || std::memcmp(fixed.token, token_, sizeof token_) != 0 || slot.front > 2)
        return CFFailure_np("its header is not a frame buffer's of " + std::to_string(width_) + " x "
                            + std::to_string(height_) + " pixels");
    if (slot.front == 2)
        return CFFailure_np("no frame was committed yet");
    slot.before = word(header->slotSequence[slot.front]).load(std::memory_order_acquire);
    // The front slot is finished before it becomes the front.
    if (slot.before & 1)
        return CFFailure_np("its front slot was never finished");
    return slot;
}

CFExpected_np<uint64_t> FrameBufferReader::readRects(const std::vector<FrameRect>& rects, std::vector<uint8_t>& pixels)
{
    auto failure = [](std::string why) { return CFFailure_np(std::move(why)); };
    size_t bytes = 0;
    for (const FrameRect& r : rects) {
        if (r.x >= width_ || r.y >= height_ || r.width > width_ - r.x || r.height > height_ - r.y)
            return failure("a rectangle outside the frame");
        bytes += size_t(r.width) * r.height * 4;
    }
    if (CFExpected_np<> attached = attach(); !attached)
        return CFFailure_np(attached.error());
    Header* header = headerOf(map_);
    const uint8_t* slots = static_cast<const uint8_t*>(map_) + HeaderBytes;
    size_t stride = size_t(width_) * 4;
    pixels.resize(bytes);
    constexpr int Tries = 4;
    for (int attempt = 0; attempt < Tries; ++attempt) {
        CFExpected_np<FrontSlot> named = frontSlot();
        if (!named)
            return CFFailure_np(named.error());
        auto [front, sequence, before] = *named;
        const uint8_t* slot = slots + size_t(front) * slotBytes(width_, height_);
        uint8_t* out = pixels.data();
        for (const FrameRect& r : rects) {
            for (uint32_t y = 0; y < r.height; ++y)
                copyOpaque(out + size_t(y) * r.width * 4, slot + size_t(r.y + y) * stride + size_t(r.x) * 4, r.width);
            out += size_t(r.width) * r.height * 4;
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if (word(header->slotSequence[front]).load(std::memory_order_relaxed) == before)
            return sequence;
    }
    return failure("the app rewrote its frame throughout the read");
}

CFExpected_np<uint64_t> readFrameBufferRects(const std::string& path, uint32_t width, uint32_t height,
                                             const std::vector<FrameRect>& rects, std::vector<uint8_t>& pixels)
{
    if (!validSize(width, height))
        return CFFailure_np("no screen of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    FrameBufferReader reader(path, width, height);
    return reader.readRects(rects, pixels);
}

CFExpected_np<FrameRead> readFrameBuffer(const std::string& path, uint32_t width, uint32_t height)
{
    FrameBufferReader reader(path, width, height);
    FrameRead frame;
    if (validSize(width, height))
        frame.rgba.resize(size_t(width) * height * 4);
    CFExpected_np<uint64_t> sequence = reader.readInto(frame.rgba.data());
    if (!sequence)
        return CFFailure_np(sequence.error());
    frame.sequence = *sequence;
    return frame;
}

std::optional<Bitmap> readFrameFile(const std::string& path, uint32_t width, uint32_t height)
{
    auto frame = readFrameBuffer(path, width, height);
    if (!frame)
        return std::nullopt;
    return Bitmap { width, height, std::move(frame->rgba) };
}

} // namespace simdev
