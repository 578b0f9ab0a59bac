// FrameBuffer: how an app's committed screen reaches SpringBoard. Each app
// keeps its frames in a shared-memory segment of its own (System V), which
// it draws into in place and every reader maps: a frame costs no copy to
// publish and one to read. Such a segment's size is fixed when it is made
// and nobody can change it, so no process that maps one can be made to
// fault by another that shrinks it, as a mapped file could. The segment is
// marked for removal as soon as it is made, so it goes with the last
// process that has it attached, the app's crash included.
//
// The segment is named by a small file per app in run/screens (the
// record: the segment's id, the frame's size and a random token the
// segment's header repeats), put in place atomically by the first commit,
// so no reader ever finds a buffer without a frame.
//
// Layout: a header page, then two slots of width × height pixels
// (premultiplied RGBA8, rendered over opaque black, so straight too). The
// header holds the size, the token, the number of frames committed
// (`sequence`), the slot with the newest complete frame (`front`) and, per
// slot, a counter that is odd while the slot is written; the app writes
// all of that again with every frame. The app writes only the slot that is
// not the front one, marks it finished, then makes it the front: a reader
// that copied the front slot and finds its counter unchanged has one whole
// frame, never parts of two; one that finds it changed reads again.
//
// A reader that keeps losing that race (an app committing far faster than
// a frame can be read) asks the app, through two words of the header only
// readers write, to leave a slot alone for a while after it stops being
// the front; the app honours the request for a moment only, so a reader
// that is gone or a stray request slows nobody for long.
//
// Readers trust nothing: the size they expect is their own screen's, the
// record must be a record of exactly that size, the segment must be their
// own user's, writable by nobody else, of exactly the size the frame needs,
// and its header must carry the record's token and size. Anything else
// gives no frame (with the reason), never another frame. The app trusts
// nothing either: before every frame it checks that the record in place is
// still its own and whole, and puts it back otherwise.
#pragma once

#include "Bitmap.h"

#include <CoreFoundation/CFError_np.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace simdev {

// Pixels [x, x + width) × [y, y + height) of a frame.
struct FrameRect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

// The app's end: owns the segment and the record.
class FrameBufferWriter {
public:
    FrameBufferWriter() = default;
    FrameBufferWriter(const FrameBufferWriter&) = delete;
    FrameBufferWriter& operator=(const FrameBufferWriter&) = delete;
    // Detaches; the record stays (SpringBoard removes it), the segment as
    // long as a reader has it attached.
    ~FrameBufferWriter();

    // Makes a new buffer for frames of `width` × `height`, named at `path`
    // (replacing what is there) by the first frame, so no reader ever
    // finds it empty. An error when it cannot be made.
    CFExpected_np<> open(const std::string& path, uint32_t width, uint32_t height);
    bool isOpen() const { return map_ != nullptr; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

    // Starts the next frame, which differs from the last one published
    // only inside `changed`, and gives the slot to draw it into (width ×
    // height × 4 bytes, rows width × 4 apart): up to date with the last
    // frame everywhere the caller is not asked to draw. `redraw` gets what
    // the caller must draw before finishFrame: `changed` clipped to the
    // frame, or the whole frame when there is no last frame to build on
    // (the first one, or the first after a damaged record was put back).
    // Nothing else may be called until finishFrame.
    uint8_t* beginFrame(const std::vector<FrameRect>& changed, std::vector<FrameRect>& redraw);
    // Publishes the frame begun as the newest, and puts the record in
    // place when it is not. An error when the record cannot be written;
    // the frame is published in the segment all the same, and the record
    // put in place by the next frame.
    CFExpected_np<> finishFrame();

    // One frame from `pixels` (width × height × 4 bytes), which differs
    // from the last one published only inside `changed` (the first frame
    // copies everything): beginFrame, a copy of what must be drawn, then
    // finishFrame.
    CFExpected_np<> commit(const uint8_t* pixels, const std::vector<FrameRect>& changed);
    // Gives the back slot's memory back, for an app that has stopped
    // drawing: only the newest frame stays resident. The next frame copies
    // what it does not draw from the front slot, once. Readers that were
    // copying the slot read again, as after a frame.
    void releaseBackSlot();
    // The frames committed so far.
    uint64_t sequence() const { return sequence_; }
    // How many times a damaged record was put back.
    uint64_t remade() const { return remade_; }

private:
    struct Layout;
    void close();
    bool recordDamaged() const;
    CFExpected_np<> placeRecord();
    // Waits while a reader asked to keep the slot about to be written.
    void honourReaders();
    uint8_t* slot(int index) const;

    std::string path_;
    void* map_ = nullptr;
    int segment_ = -1;
    uint8_t token_[16] = {};
    uint32_t width_ = 0, height_ = 0;
    int front_ = -1, drawing_ = -1;
    // No earlier frame to build on: the next one is drawn whole.
    bool fresh_ = true;
    // The back slot's memory was given back since the last frame.
    bool backReleased_ = false;
    // The record is not (or no longer) in place.
    bool recordPending_ = true;
    uint64_t sequence_ = 0, remade_ = 0;
    uint64_t slotSequence_[2] = {};
    // The record in place, open, and its identity.
    int recordFd_ = -1;
    uint64_t device_ = 0, inode_ = 0;
    timespec changed_ {};
    // When the last frame became the front (monotonic nanoseconds).
    int64_t lastCommit_ = 0;
    // Per slot, what it lacks of the newest frame.
    std::vector<FrameRect> stale_[2];
    // The frame begun: what it draws.
    std::vector<FrameRect> redraw_;
};

struct FrameRead {
    uint64_t sequence = 0;
    // width × height × 4 bytes, every alpha 255.
    std::vector<uint8_t> rgba;
};

// A reader's end, for one record path and one frame size. It keeps the
// segment the record names attached between reads, and checks the record
// on every read, so a buffer made anew is followed and a read costs one
// copy of the frame.
class FrameBufferReader {
public:
    FrameBufferReader(std::string path, uint32_t width, uint32_t height);
    ~FrameBufferReader();
    FrameBufferReader(const FrameBufferReader&) = delete;
    FrameBufferReader& operator=(const FrameBufferReader&) = delete;

    const std::string& path() const { return path_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

    // Copies the newest complete frame into `into` (width × height × 4
    // bytes), setting every alpha to 255 as it goes, so what an app wrote
    // is always a valid opaque image; the frame's sequence, or why there is
    // none (see readFrameBuffer). On an error `into` holds nothing useful.
    CFExpected_np<uint64_t> readInto(uint8_t* into);
    // The pixels inside `rects` (each within the frame) of the newest
    // complete frame, each rectangle's rows one after another in `pixels`
    // (alphas 255), and that frame's sequence. One that keeps losing the
    // race with the app gives up after a few tries, without asking it to
    // wait: a whole read does.
    CFExpected_np<uint64_t> readRects(const std::vector<FrameRect>& rects, std::vector<uint8_t>& pixels);

private:
    // The front slot as the header names it now: its index, the frames
    // committed and the slot's counter before a copy, once the header is
    // found to be this buffer's and the slot finished.
    struct FrontSlot {
        uint32_t front = 0;
        uint64_t sequence = 0, before = 0;
    };
    CFExpected_np<> attach();
    void detach();
    CFExpected_np<FrontSlot> frontSlot() const;

    std::string path_;
    uint32_t width_, height_;
    void* map_ = nullptr;
    int segment_ = -1;
    uint8_t token_[16] = {};
};

// The newest complete frame at `path` when it names a buffer of exactly
// `width` × `height` pixels; an error saying why in a few words for
// anything else (no record, whose error's noSuchFile() holds, another
// size, a segment or header that disagrees, no frame committed yet, or an
// app that rewrote its frame throughout a second of trying).
CFExpected_np<FrameRead> readFrameBuffer(const std::string& path, uint32_t width, uint32_t height);

// The pixels inside `rects` (each within the frame) of the newest complete
// frame at `path`, each rectangle's rows one after another in `pixels`
// (alphas 255), and that frame's sequence; the same checks as
// readFrameBuffer. A reader that keeps losing the race with the app gives
// up after a few tries, without asking it to wait: a whole read does.
CFExpected_np<uint64_t> readFrameBufferRects(const std::string& path, uint32_t width, uint32_t height,
                                             const std::vector<FrameRect>& rects, std::vector<uint8_t>& pixels);

} // namespace simdev
