// LiveFrames: the screen as the live page's server last read it, and what
// each of its frames changed, made into PNGs once a frame.
//
// The server numbers the frames it reads 1, 2, ... for as long as it runs
// (a boot of the device does not start them again). A frame is either
// whole (the first, a boot's, a launch's) or the pixels of a few
// rectangles over the frame before it; for each of the newest PatchesKept
// frames it keeps that patch: the rectangles' pixels stacked top to bottom
// in one picture, left-aligned, as one PNG. A page that showed frame N - 1
// draws frame N by putting each rectangle's part of the patch in place; one
// that missed a frame asks for the whole screen, which is encoded at most
// once a frame too, and says which frame it is.
//
// A patch that encodes small (PatchInlineMost) also goes with the frame's
// event, so a page that showed the frame before draws it without asking.
//
// One thread shows frames (showWhole, showChanged); any number read them.
#pragma once

#include "Bitmap.h"
#include "FrameBuffer.h"

#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace simdev {

inline constexpr size_t PatchesKept = 64;
// Patches are kept only while they take no more than this in all (the
// newest always).
inline constexpr size_t PatchBytesKept = 32u << 20;
// A patch's PNG of at most this many bytes goes in the frame's event too.
inline constexpr size_t PatchInlineMost = 48u << 10;

class LiveFrames {
public:
    // The screen replaced by `screen`; a patch is made of it when `encode`
    // (someone watches). The frame's number.
    uint64_t showWhole(Bitmap screen, bool encode);
    // The pixels inside `rects` (within the screen, which must have a
    // frame) replaced by `pieces`, each rectangle's rows one after another
    // (readFrameBufferRects). The frame's number.
    uint64_t showChanged(const std::vector<FrameRect>& rects, const std::vector<uint8_t>& pieces, bool encode);

    // The newest frame's number, 0 before the first.
    uint64_t latest() const;
    uint32_t width() const;
    uint32_t height() const;
    // What the page hears of the newest frame: "N WIDTH HEIGHT" and the
    // rectangles it changed, FrameDamage's text, on the first line; when
    // its patch is small, a second line with the patch's PNG in base64.
    // Empty before the first.
    std::string event() const;
    // The patch of frame `number`; nullopt when it is not kept (or was not
    // made: nobody watched).
    std::optional<std::string> patch(uint64_t number) const;
    // The newest frame whole, and its number; nullopt before the first or
    // when it cannot be encoded.
    std::optional<std::pair<uint64_t, std::string>> whole();

private:
    struct Patch {
        uint64_t number = 0;
        std::vector<FrameRect> rects;
        std::string png;
    };
    // Keeps `patch` as the newest; under mutex_.
    void keep(Patch patch);

    mutable std::mutex mutex_;
    Bitmap screen_;
    uint64_t number_ = 0;
    std::vector<FrameRect> rects_;
    // The newest frame's patch in base64 when it goes with its event.
    std::string inlinePatch_;
    std::deque<Patch> patches_;
    size_t patchBytes_ = 0;
    // The whole screen's PNG for the frame wholeNumber_, made once.
    uint64_t wholeNumber_ = 0;
    std::shared_future<std::optional<std::string>> wholePng_;
};

// The patch picture of `rects` from their pixels stacked as `pieces`.
Bitmap stackPieces(const std::vector<FrameRect>& rects, const std::vector<uint8_t>& pieces);

} // namespace simdev
