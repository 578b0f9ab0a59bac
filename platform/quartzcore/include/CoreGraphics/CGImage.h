// CGImage: an immutable bitmap of premultiplied RGBA, 8 bits a channel,
// read a row at a time: rowAt(y) is the width × 4 bytes of row y.
//
// Most images keep their rows one after another without padding (stride =
// width × 4). A decoded picture may instead keep one row for each run of
// rows that are all one colour, so its rows need not lie next to each
// other nor be distinct: read them through rowAt, never past a row's end.
//
// Invariants: every row holds width × 4 bytes, and every colour channel is
// at most its pixel's alpha (premultiplied). A CGImage has no scale of its
// own; UIImage pairs one with a scale.
#pragma once

#include <objc/NSObject.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Bytes from malloc, given back with free: what a decoder fills and hands
// to an image.
struct CGImageFree_np {
    void operator()(uint8_t* bytes) const;
};
using CGImageBytes_np = std::unique_ptr<uint8_t, CGImageFree_np>;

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
    // The same for `storeBytes` bytes the caller has filled with
    // premultiplied rows (`opaque` as above). Row y starts rowOffsets[y]
    // bytes into `store`; rows may share bytes. With no offsets the rows lie
    // one after another and the store holds width × height × 4 bytes. nil
    // when the size is zero or too large, `store` is null, or the offsets
    // are not one a row or put a row past the store's end.
    static CGImage* createWithRows_np(size_t width, size_t height, CGImageBytes_np store, size_t storeBytes,
                                      std::vector<size_t> rowOffsets, bool opaque);
    // An image whose width × height × 4 bytes `fill` writes, all of them,
    // one row after another, premultiplied (`opaque` as above), before it
    // returns true: no pass over the pixels comes before or after it. nil
    // when the size is zero or too large, or when `fill` returns false.
    static CGImage* createFilledBy_np(size_t width, size_t height, bool opaque,
                                      const std::function<bool(uint8_t* pixels)>& fill);

    size_t width() const { return width_; }
    size_t height() const { return height_; }
    // The width × 4 bytes of row y; the caller keeps y in range.
    const uint8_t* rowAt(size_t y) const { return data_ + (rowOffsets_.empty() ? y * width_ * 4 : rowOffsets_[y]); }
    // The four bytes (R, G, B, A) of one pixel; the caller keeps x and y in
    // range.
    const uint8_t* pixelAt(size_t x, size_t y) const { return rowAt(y) + x * 4; }
    // Every pixel, width × height × 4 bytes, rows one after another.
    std::vector<uint8_t> copyPixels() const;
    // The bytes the image keeps for its pixels: width × height × 4, or less
    // when rows share bytes.
    size_t storedBytes_np() const { return storedBytes_; }
    // Every pixel's alpha is 255: drawn over anything, the image replaces it.
    bool isOpaque() const { return opaque_; }

private:
    // A new image of this size, its pixels still to be given.
    static CGImage* sized(size_t width, size_t height, bool opaque);

    size_t width_ = 0;
    size_t height_ = 0;
    bool opaque_ = false;
    // The pixels: in the vector the image was made with, or in a store
    // filled for it. Rows are found through `rowOffsets_` when they do not
    // lie one after another (it is empty when they do).
    std::vector<uint8_t> pixels_;
    CGImageBytes_np store_;
    std::vector<size_t> rowOffsets_;
    const uint8_t* data_ = nullptr;
    size_t storedBytes_ = 0;
};
