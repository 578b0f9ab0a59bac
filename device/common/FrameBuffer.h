// FrameBuffer: how an app's committed screen reaches SpringBoard. One file
// per app in run/screens, which the app writes in place with pwrite and
// every reader reads with pread, so no frame is copied through a whole-file
// write, a committed frame costs a copy of what changed, and no process
// maps the file: another process that cuts it short can make no one fault.
//
// Layout: a header page, then two slots of width × height pixels
// (premultiplied RGBA8, rendered over opaque black, so straight too). The
// header holds the size, the number of frames committed (`sequence`), the
// slot with the newest complete frame (`front`) and, per slot, a counter
// that is odd while the slot is written; the app writes all of that again
// with every frame. The app writes only the slot that is not the front one,
// marks it finished, then makes it the front: a reader that copied the
// front slot and finds its counter unchanged has one whole frame, never
// parts of two; one that finds it changed reads again.
//
// A reader that keeps losing that race (an app committing far faster than
// a frame can be read) asks the app, through two words of the header only
// readers write, to leave a slot alone for a while after it stops being
// the front; the app honours the request for a moment only, so a reader
// that is gone or a stray request slows nobody for long.
//
// Readers trust nothing in the file: the size they expect is their own
// screen's, the file must be exactly that size and the header must agree.
// The app trusts nothing either: before every commit it checks that the
// file in place is still its own and whole, and makes it anew otherwise.
#pragma once

#include "Bitmap.h"

#include <CoreFoundation/CFError_np.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simdev {

// Pixels [x, x + width) × [y, y + height) of a frame.
struct FrameRect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

// The app's end: owns the file.
class FrameBufferWriter {
public:
    FrameBufferWriter() = default;
    FrameBufferWriter(const FrameBufferWriter&) = delete;
    FrameBufferWriter& operator=(const FrameBufferWriter&) = delete;
    // Closes; the file stays for readers (SpringBoard removes it).
    ~FrameBufferWriter();

    // Makes a new buffer for frames of `width` × `height`, put at `path`
    // (replacing what is there) by the first commit, so no reader ever
    // finds it empty. An error when it cannot be made.
    CFExpected_np<> open(const std::string& path, uint32_t width, uint32_t height);
    bool isOpen() const { return fd_ >= 0; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

    // Publishes `pixels` (width × height × 4 bytes) as the next frame, when
    // it differs from the last one published only inside `changed` (the
    // first commit copies everything). Copies what changed since the slot
    // written now was last written: this frame's and the last one's
    // changes. A buffer that is no longer the file at its path, or no
    // longer of its size, is made anew and the whole frame written to it.
    // An error when the file cannot be written or put in place.
    CFExpected_np<> commit(const uint8_t* pixels, const std::vector<FrameRect>& changed);
    // The frames committed so far.
    uint64_t sequence() const { return sequence_; }
    // How many times a damaged buffer was made anew.
    uint64_t remade() const { return remade_; }

private:
    void close();
    bool damaged() const;
    // Waits while a reader asked to keep the slot about to be written.
    void honourReaders();

    std::string path_, pendingPath_;
    int fd_ = -1;
    uint32_t width_ = 0, height_ = 0;
    int front_ = -1;
    uint64_t sequence_ = 0, remade_ = 0;
    uint64_t slotSequence_[2] = {};
    // The file's identity once it is in place.
    uint64_t device_ = 0, inode_ = 0;
    // When the last frame became the front (monotonic nanoseconds).
    int64_t lastCommit_ = 0;
    // Per slot, what it lacks of the newest frame.
    std::vector<FrameRect> stale_[2];
};

struct FrameRead {
    uint64_t sequence = 0;
    // width × height × 4 bytes, every alpha 255.
    std::vector<uint8_t> rgba;
};

// The newest complete frame at `path` when the file is a buffer of exactly
// `width` × `height` pixels; an error saying why in a few words for
// anything else (no file, whose error's noSuchFile() holds, another size, a
// header that disagrees, no frame committed yet, or an app that rewrote its
// frame throughout a second of trying). Alphas are set to 255 as they are
// read, so what an app wrote is always a valid opaque image.
CFExpected_np<FrameRead> readFrameBuffer(const std::string& path, uint32_t width, uint32_t height);

// The pixels inside `rects` (each within the frame) of the newest complete
// frame at `path`, each rectangle's rows one after another in `pixels`
// (alphas 255), and that frame's sequence; the same checks as
// readFrameBuffer. A reader that keeps losing the race with the app gives
// up after a few tries, without asking it to wait: a whole read does.
CFExpected_np<uint64_t> readFrameBufferRects(const std::string& path, uint32_t width, uint32_t height,
                                             const std::vector<FrameRect>& rects, std::vector<uint8_t>& pixels);

} // namespace simdev
