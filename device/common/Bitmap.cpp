/*
 * Converts bitmaps between straight alpha, the form Bitmap stores, and premultiplied alpha, and
 * between memory and PNG. Pixels are four bytes each, with alpha last and no padding between rows.
 * The file functions only add reading or writing to the encoder and decoder.
 */
#include "Bitmap.h"

#include "Files.h"

#include <QuartzCore/CABlend.h>
#include <UIKit/UIImage.h>

namespace simdev {

Bitmap Bitmap::filled(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b)
{
    // Widening to size_t before multiplying matters: 65536 by 65536 pixels would wrap to 0 in 32
    // bits.
    Bitmap bitmap { width, height, std::vector<uint8_t>(size_t(width) * height * 4) };
    for (size_t i = 0; i < bitmap.rgba.size(); i += 4) {
        bitmap.rgba[i] = r;
        bitmap.rgba[i + 1] = g;
        bitmap.rgba[i + 2] = b;
        bitmap.rgba[i + 3] = 255;
    }
    return bitmap;
}

// The caller must supply width * height * 4 readable bytes, since the pointer carries no length.
Bitmap Bitmap::fromPremultiplied(uint32_t width, uint32_t height, const uint8_t* premultiplied)
{
    Bitmap bitmap { width, height, std::vector<uint8_t>(size_t(width) * height * 4) };
    unpremultiplySpan(premultiplied, bitmap.rgba.data(), size_t(width) * height);
    return bitmap;
}

std::vector<uint8_t> Bitmap::premultiplied() const
{
    std::vector<uint8_t> out = rgba;
    premultiplySpan(out.data(), out.size() / 4);
    return out;
}

std::optional<std::string> encodePng(const Bitmap& bitmap)
{
    // The encoder gets only a pointer and the dimensions, so a buffer of another size is refused
    // here.
    if (bitmap.empty() || bitmap.rgba.size() != size_t(bitmap.width) * bitmap.height * 4)
        return std::nullopt;
    bool opaque = true;
    // Starts at the first alpha byte and stops at the first pixel that is not fully opaque.
    for (size_t i = 3; i < bitmap.rgba.size() && opaque; i += 4)
        opaque = bitmap.rgba[i] == 255;
    auto png
        = UIImageEncodePNG_np(bitmap.width, bitmap.height, bitmap.rgba.data(), UIImagePixelForm_np::straight, opaque);
    if (!png)
        return std::nullopt;
    return std::string(png->begin(), png->end());
}

std::optional<Bitmap> decodePng(const std::string& bytes)
{
    auto decoded = UIImageDecodePNG_np(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                       UIImagePixelForm_np::straight);
    if (!decoded)
        return std::nullopt;
    return Bitmap { static_cast<uint32_t>(decoded->width), static_cast<uint32_t>(decoded->height),
                    std::move(decoded->pixels) };
}

std::optional<Bitmap> readPngFile(const std::string& path)
{
    auto bytes = readFile(path);
    if (!bytes)
        return std::nullopt;
    return decodePng(*bytes);
}

CFExpected_np<> writePngFile(const std::string& path, const Bitmap& bitmap)
{
    // Encoding comes before any writing, so a bitmap that cannot be encoded leaves an existing
    // file untouched.
    auto bytes = encodePng(bitmap);
    if (!bytes)
        return CFFailure_np("cannot encode a PNG for " + path);
    return writeFileAtomically(path, *bytes);
}

} // namespace simdev
