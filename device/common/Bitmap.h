// Bitmap: an RGBA picture, 8 bits a channel, rows top to bottom without
// padding, colour straight (not premultiplied). The device's screens,
// screenshots and drawings pass through it on their way to and from files.
//
// Two file forms: PNG (what people look at), and the frame file in which an
// app commits its screen (FrameBuffer.h), raw pixels, so committing costs
// no compression.
//
// Errors as everywhere in the device (see Files.h): a value returned, for
// the command line to print.
#pragma once

#include <CoreFoundation/CFError_np.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simdev {

struct Bitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;

    static Bitmap filled(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b);
    // From premultiplied pixels (the compositor's form).
    static Bitmap fromPremultiplied(uint32_t width, uint32_t height, const uint8_t* premultiplied);
    std::vector<uint8_t> premultiplied() const;

    bool empty() const { return width == 0 || height == 0; }
    const uint8_t* pixelAt(uint32_t x, uint32_t y) const { return rgba.data() + (size_t(y) * width + x) * 4; }
    uint8_t* pixelAt(uint32_t x, uint32_t y) { return rgba.data() + (size_t(y) * width + x) * 4; }
};

// Through the platform's one PNG codec (UIImageEncodePNG_np and
// UIImageDecodePNG_np, with its limits): an opaque picture is written as
// RGB, any other as RGBA.
std::optional<std::string> encodePng(const Bitmap& bitmap);
// nullopt for bytes that are not a PNG or a picture over the limits.
std::optional<Bitmap> decodePng(const std::string& bytes);
std::optional<Bitmap> readPngFile(const std::string& path);
CFExpected_np<> writePngFile(const std::string& path, const Bitmap& bitmap);

// Frame files (FrameBuffer.h): a buffer holding this one frame, put in
// place whole, so a reader sees one whole frame.
CFExpected_np<> writeFrameFile(const std::string& path, const Bitmap& bitmap);
// The newest frame at `path` when it is exactly `width` x `height` pixels
// (readFrameBuffer). The file's size is checked before anything is read,
// so a large file planted in its place costs nothing.
std::optional<Bitmap> readFrameFile(const std::string& path, uint32_t width, uint32_t height);

} // namespace simdev
