// FrameBuffer: how an app's committed screen reaches SpringBoard. One file
// per app in run/screens, which the app maps and writes in place and every
// reader reads with pread, so no frame is copied through a file write, and
// a committed frame costs a copy of what changed.
//
// Layout: a header page, then two slots of width × height pixels
// (premultiplied RGBA8, rendered over opaque black, so straight too). The
// header holds the size, the number of frames committed (`sequence`), the
// slot with the newest complete frame (`front`) and, per slot, a counter
// that is odd while the slot is written. The app writes only the slot that
// is not the front one, then makes it the front: a reader that copied the
// front slot and finds its counter unchanged has one whole frame, never
// parts of two; one that finds it changed reads again.
//
// Readers trust nothing in the file: the size they expect is their own
// screen's, the file must be exactly that size and the header must agree,
// and pread never faults the way a mapping of a file cut short would.
#pragma once

#include "Bitmap.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simdev {

// Pixels [x, x + width) × [y, y + height) of a frame.
struct FrameRect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

// The app's end: owns the file and its mapping.
class FrameBufferWriter {
public:
    FrameBufferWriter() = default;
    FrameBufferWriter(const FrameBufferWriter&) = delete;
    FrameBufferWriter& operator=(const FrameBufferWriter&) = delete;
    // Unmaps; the file stays for readers (SpringBoard removes it).
    ~FrameBufferWriter();

    // Makes a new buffer for frames of `width` × `height`, put at `path`
    // (replacing what is there) by the first commit, so no reader ever
    // finds it empty. False, with `error` set, when it cannot be made.
    bool open(const std::string& path, uint32_t width, uint32_t height, std::string& error);
    bool isOpen() const { return map_ != nullptr; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

    // Publishes `pixels` (width × height × 4 bytes) as the next frame, when
    // it differs from the last one published only inside `changed` (the
    // first commit copies everything). Copies what changed since the slot
    // written now was last written: this frame's and the last one's
    // changes. False, with `error` set, when the first commit cannot put the
    // file in place.
    bool commit(const uint8_t* pixels, const std::vector<FrameRect>& changed, std::string& error);
    // The frames committed so far.
    uint64_t sequence() const;

private:
    void close();

    std::string path_, pendingPath_;
    int fd_ = -1;
    uint8_t* map_ = nullptr;
    size_t mapSize_ = 0;
    uint32_t width_ = 0, height_ = 0;
    int front_ = -1;
    // Per slot, what it lacks of the newest frame.
    std::vector<FrameRect> stale_[2];
};

struct FrameRead {
    uint64_t sequence = 0;
    // width × height × 4 bytes, every alpha 255.
    std::vector<uint8_t> rgba;
};

// The newest complete frame at `path` when the file is a buffer of exactly
// `width` × `height` pixels; nullopt for anything else (no file, another
// size, a header that disagrees, no frame committed yet). Alphas are set to
// 255 as they are read, so what an app wrote is always a valid opaque
// image.
std::optional<FrameRead> readFrameBuffer(const std::string& path, uint32_t width, uint32_t height);

} // namespace simdev
