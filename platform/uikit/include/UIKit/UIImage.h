// UIImage: a bitmap with a scale. Its pixels are a CGImage (premultiplied
// RGBA8, see CoreGraphics/CGImage.h); its size in points is its pixel size
// divided by its scale.
//
// Decoding takes PNG only. An image whose header claims more than
// CAPixelBufferMaxSide_np (QuartzCore/CARenderer.h) pixels a side or more than UIImageMaxPixels pixels in all
// is refused before anything is allocated for its pixels.
#pragma once

#include <objc/NSObject.h>

#include <CoreFoundation/CFError_np.h>
#include <CoreGraphics/CGGeometry_np.h>
#include <CoreGraphics/CGImage.h>
#include <Foundation/NSData.h>
#include <QuartzCore/CARenderer.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr uint64_t UIImageMaxPixels = 64u * 1024u * 1024u;

class UIImage : public NSObject {
    OBJC_INTERFACE(UIImage)
public:
    // Decodes PNG bytes. Autoreleased; nil for nil or empty data, bytes that
    // do not decode, an image over the limits, or a scale that is not a
    // positive finite number. Also the class method "imageWithData:scale:".
    static UIImage* imageWithData_scale(const NSData* data, double scale);
    // Wraps pixels already in memory (premultiplied RGBA8, width × height ×
    // 4 bytes). Autoreleased; nil for a wrong buffer size, a zero size or a
    // bad scale.
    static UIImage* imageWithPixels_np(size_t width, size_t height, std::vector<uint8_t> premultipliedRGBA,
                                       double scale);
    // Autoreleased; nil for a nil image or a bad scale. The image is kept.
    static UIImage* imageWithCGImage_scale(CGImage* image, double scale);

    size_t pixelWidth() const { return image_->width(); }
    size_t pixelHeight() const { return image_->height(); }
    double scale() const { return scale_; }
    // In points: pixels ÷ scale.
    CGSize size() const;
    // Also the table message "CGImage"; what a view gives its layer as
    // contents.
    CGImage* cgImage() const { return image_; }
    const uint8_t* pixelAt(size_t x, size_t y) const { return image_->pixelAt(x, y); }

private:
    ~UIImage();
    CGImage* image_ = nullptr;
    double scale_ = 1;
};

// PNG bytes of the image: 8-bit RGB for an opaque image, else RGBA with the
// colour un-premultiplied. Autoreleased; nil for a nil image or when
// encoding fails.
NSData* UIImagePNGRepresentation(const UIImage* image);

// How the colour of pixels handed to the PNG writer is stored.
enum class UIImagePixelForm_np { premultiplied, straight };

// The PNG writer behind UIImagePNGRepresentation, for pixels that are not
// an image: `pixels` is width × height × 4 bytes of RGBA8 in `form`. With
// `opaque` (every alpha is 255) it writes 8-bit RGB, else straight RGBA.
// Makes no objects, so any thread may call it. nullopt when encoding fails.
std::optional<std::vector<uint8_t>> UIImageEncodePNG_np(size_t width, size_t height, const uint8_t* pixels,
                                                        UIImagePixelForm_np form, bool opaque);
// The same for an image's pixels (premultiplied), read a row at a time;
// nullopt for a nil image or when encoding fails.
std::optional<std::vector<uint8_t>> UIImageEncodeCGImagePNG_np(const CGImage* image);

// What the PNG reader gives: `pixels` is width × height × 4 bytes of RGBA8
// in the form asked for; `opaque` tells whether every alpha is 255.
struct UIImageDecodedPNG_np {
    size_t width = 0;
    size_t height = 0;
    std::vector<uint8_t> pixels;
    bool opaque = false;
};

// The PNG reader behind imageWithData_scale, for pixels that are not an
// image, with the same limits (above). Makes no objects, so any thread may
// call it. An error saying why when the bytes do not decode or are over
// the limits.
CFExpected_np<UIImageDecodedPNG_np> UIImageDecodePNG_np(const uint8_t* bytes, size_t length, UIImagePixelForm_np form);

// Tests: the largest single allocation made by the last decode (the
// decoder's own buffers and the pixel buffer) on this thread, in bytes.
size_t UIImageLastDecodeLargestAllocation_np();
