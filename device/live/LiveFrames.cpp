/*
 * Turns the pixels of each frame into a numbered change that viewers can be sent or fetch.
 * showWhole and showChanged encode first, then take mutex_ to update the held screen, raise the
 * number and hand the patch to keep(), which drops the oldest. event() describes the newest frame,
 * patch() looks up a kept one, and whole() encodes the full screen on demand, sharing one result
 * between callers. showChanged draws over pixels already held, so a showWhole has to come first.
 */
#include "LiveFrames.h"

#include "FrameDamage.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace simdev {

namespace {

// The patch as its event carries it, or nothing when it is too large to.
std::string inlinePatch(const std::optional<std::string>& png)
{
    if (!png || png->empty() || png->size() > PatchInlineMost)
        return {};
    // Four characters for every three bytes, and the terminator the
    // encoder writes.
    std::string text(4 * ((png->size() + 2) / 3) + 1, '\0');
    // Five bytes, for example, get 4 * 2 + 1 = 9 characters of room; the encoder returns 8, not
    // counting its terminator, and the resize drops the ninth.
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                  reinterpret_cast<const unsigned char*>(png->data()), static_cast<int>(png->size()));
    text.resize(written > 0 ? size_t(written) : 0);
    return text;
}

} // namespace

// Rectangles of 10x2 and 4x3 give a picture 10 wide and 5 high, the second starting at row 2.
// `pieces` has no gaps between rows, so here it must hold 80 + 48 = 128 bytes.
Bitmap stackPieces(const std::vector<FrameRect>& rects, const std::vector<uint8_t>& pieces)
{
    Bitmap out;
    for (const FrameRect& r : rects) {
        out.width = std::max(out.width, r.width);
        out.height += r.height;
    }
    out.rgba.assign(size_t(out.width) * out.height * 4, 0);
    const uint8_t* from = pieces.data();
    uint32_t top = 0;
    for (const FrameRect& r : rects) {
        size_t row = size_t(r.width) * 4;
        for (uint32_t y = 0; y < r.height; ++y, from += row)
            std::memcpy(out.pixelAt(0, top + y), from, row);
        top += r.height;
    }
    // Rows narrower than the picture leave its right part unused: opaque,
    // so the PNG stays RGB.
    for (size_t i = 3; i < out.rgba.size(); i += 4)
        out.rgba[i] = 255;
    return out;
}

uint64_t LiveFrames::showWhole(Bitmap screen, bool encode)
{
    // Encoding and base64 run before the lock is taken, so readers do not wait for them.
    std::optional<std::string> png;
    if (encode)
        png = encodePng(screen);
    std::string inlined = inlinePatch(png);
    std::lock_guard lock(mutex_);
    inlinePatch_ = std::move(inlined);
    screen_ = std::move(screen);
    ++number_;
    rects_.assign(1, FrameRect { 0, 0, screen_.width, screen_.height });
    std::promise<std::optional<std::string>> made;
    // No frame has number 0, so without a PNG from here whole() encodes this frame when first
    // asked.
    wholeNumber_ = 0;
    if (png) {
        // The patch of a whole frame is the whole screen's picture.
        made.set_value(png);
        wholeNumber_ = number_;
        wholePng_ = made.get_future().share();
    }
    keep(Patch { number_, rects_, png.value_or(std::string()) });
    return number_;
}

uint64_t LiveFrames::showChanged(const std::vector<FrameRect>& rects, const std::vector<uint8_t>& pieces, bool encode)
{
    std::optional<std::string> png;
    if (encode)
        png = encodePng(stackPieces(rects, pieces));
    std::string inlined = inlinePatch(png);
    std::lock_guard lock(mutex_);
    inlinePatch_ = std::move(inlined);
    // Done even when nothing was encoded, so screen_ stays the full current picture that whole()
    // copies.
    const uint8_t* from = pieces.data();
    for (const FrameRect& r : rects) {
        size_t row = size_t(r.width) * 4;
        for (uint32_t y = 0; y < r.height; ++y, from += row)
            std::memcpy(screen_.pixelAt(r.x, r.y + y), from, row);
    }
    ++number_;
    rects_ = rects;
    keep(Patch { number_, rects_, png.value_or(std::string()) });
    return number_;
}

void LiveFrames::keep(Patch patch)
{
    patchBytes_ += patch.png.size();
    patches_.push_back(std::move(patch));
    // A frame without a PNG takes up a place but no bytes. A lone patch above PatchBytesKept
    // stays, because the byte limit applies only from two patches on.
    while (patches_.size() > PatchesKept || (patches_.size() > 1 && patchBytes_ > PatchBytesKept)) {
        patchBytes_ -= patches_.front().png.size();
        patches_.pop_front();
    }
}

uint64_t LiveFrames::latest() const
{
    std::lock_guard lock(mutex_);
    return number_;
}

uint32_t LiveFrames::width() const
{
    std::lock_guard lock(mutex_);
    return screen_.width;
}

uint32_t LiveFrames::height() const
{
    std::lock_guard lock(mutex_);
    return screen_.height;
}

std::string LiveFrames::event() const
{
    std::lock_guard lock(mutex_);
    if (number_ == 0)
        return {};
    FrameDamage damage;
    damage.rects = rects_;
    std::string text = std::to_string(number_) + " " + std::to_string(screen_.width) + " "
        + std::to_string(screen_.height) + " " + formatDamage(damage);
    if (!inlinePatch_.empty())
        text += "\n" + inlinePatch_;
    return text;
}

std::optional<std::string> LiveFrames::patch(uint64_t number) const
{
    std::lock_guard lock(mutex_);
    for (const Patch& p : patches_)
        if (p.number == number && !p.png.empty())
            return p.png;
    return std::nullopt;
}

std::optional<std::pair<uint64_t, std::string>> LiveFrames::whole()
{
    std::unique_lock lock(mutex_);
    if (number_ == 0)
        return std::nullopt;
    uint64_t number = number_;
    std::shared_future<std::optional<std::string>> png;
    // showChanged raises number_ but not wholeNumber_, which is how an older picture is known to
    // be stale here.
    if (wholeNumber_ == number && wholePng_.valid()) {
        png = wholePng_;
        lock.unlock();
    } else {
        // The first to ask encodes it; the others wait for that picture.
        std::promise<std::optional<std::string>> made;
        png = made.get_future().share();
        wholeNumber_ = number;
        wholePng_ = png;
        // The copy lets the encoding run unlocked while newer frames are drawn into screen_.
        Bitmap copy = screen_;
        lock.unlock();
        made.set_value(encodePng(copy));
    }
    // Frame `number` whole, even when a newer one has come since.
    const std::optional<std::string>& made = png.get();
    // A failed encoding is shared too: callers get nullopt until the next frame.
    if (!made)
        return std::nullopt;
    return std::make_pair(number, *made);
}

} // namespace simdev
