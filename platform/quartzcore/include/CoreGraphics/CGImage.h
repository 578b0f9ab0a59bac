// CGImage: an immutable bitmap of premultiplied RGBA, 8 bits a channel,
// rows top to bottom without padding (stride = width × 4).
//
// Invariants: pixels().size() == width × height × 4, and every colour
// channel is at most its pixel's alpha (premultiplied). A CGImage has no
// scale of its own; UIImage pairs one with a scale.
#pragma once

#include <objc/NSObject.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class CGImage : public NSObject {
    OBJC_INTERFACE(CGImage)
public:
    // Owned by the caller (count one). nil when the size is zero or the
    // buffer does not hold width × height × 4 bytes. Channels above their
    // alpha are clamped to it.
    static CGImage* createWithPixels(size_t width, size_t height, std::vector<uint8_t> premultipliedRGBA);
    // The same for pixels the caller has just premultiplied itself (so no
    // channel exceeds its alpha), with `opaque` telling whether every alpha
    // is 255; skips the pass over the pixels.
    static CGImage* createWithPremultipliedPixels_np(size_t width, size_t height, std::vector<uint8_t> pixels,
                                                     bool opaque);
    // The same for a block of width × height × 4 bytes the caller has
    // filled; nil when the size is zero or too large, or `pixels` is null.
    static CGImage* createWithPremultipliedBlock_np(size_t width, size_t height, std::unique_ptr<uint8_t[]> pixels,
                                                    bool opaque);
    // An image whose width × height × 4 bytes `fill` writes, all of them,
    // premultiplied (`opaque` as above), before it returns true: no pass
    // over the pixels comes before or after it. nil when the size is zero
    // or too large, or when `fill` returns false.
    static CGImage* createFilledBy_np(size_t width, size_t height, bool opaque,
                                      const std::function<bool(uint8_t* pixels)>& fill);

    size_t width() const { return width_; }
    size_t height() const { return height_; }
    std::span<const uint8_t> pixels() const { return { data_, width_ * height_ * 4 }; }
    // The four bytes (R, G, B, A) of one pixel; the caller keeps x and y in
    // range.
    const uint8_t* pixelAt(size_t x, size_t y) const { return data_ + (y * width_ + x) * 4; }
    // Every pixel's alpha is 255: drawn over anything, the image replaces it.
    bool isOpaque() const { return opaque_; }

private:
    // A new image of this size, its pixels still to be given.
    static CGImage* sized(size_t width, size_t height, bool opaque);

    size_t width_ = 0;
    size_t height_ = 0;
    bool opaque_ = false;
    // The pixels: in the vector the image was made with, or in a block
    // `fill` wrote.
    std::vector<uint8_t> pixels_;
    std::unique_ptr<uint8_t[]> filled_;
    const uint8_t* data_ = nullptr;
};
