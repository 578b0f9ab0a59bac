#include "Bitmap.h"

#include "Files.h"

#include <UIKit/UIImage.h>

#include <algorithm>

#include <spng.h>

namespace simdev {

Bitmap Bitmap::filled(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b)
{
    Bitmap bitmap { width, height, std::vector<uint8_t>(size_t(width) * height * 4) };
    for (size_t i = 0; i < bitmap.rgba.size(); i += 4) {
        bitmap.rgba[i] = r;
        bitmap.rgba[i + 1] = g;
        bitmap.rgba[i + 2] = b;
        bitmap.rgba[i + 3] = 255;
    }
    return bitmap;
}

Bitmap Bitmap::fromPremultiplied(uint32_t width, uint32_t height, const uint8_t* premultiplied)
{
    Bitmap bitmap { width, height, std::vector<uint8_t>(size_t(width) * height * 4) };
    for (size_t i = 0; i < bitmap.rgba.size(); i += 4) {
        uint8_t a = premultiplied[i + 3];
        for (int c = 0; c < 3; ++c) {
            unsigned v = premultiplied[i + c];
            bitmap.rgba[i + c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (v * 255 + a / 2) / a));
        }
        bitmap.rgba[i + 3] = a;
    }
    return bitmap;
}

std::vector<uint8_t> Bitmap::premultiplied() const
{
    std::vector<uint8_t> out(rgba.size());
    for (size_t i = 0; i < rgba.size(); i += 4) {
        unsigned a = rgba[i + 3];
        for (int c = 0; c < 3; ++c)
            out[i + c] = static_cast<uint8_t>((rgba[i + c] * a + 127) / 255);
        out[i + 3] = static_cast<uint8_t>(a);
    }
    return out;
}

std::optional<std::string> encodePng(const Bitmap& bitmap)
{
    if (bitmap.empty() || bitmap.rgba.size() != size_t(bitmap.width) * bitmap.height * 4)
        return std::nullopt;
    bool opaque = true;
    for (size_t i = 3; i < bitmap.rgba.size() && opaque; i += 4)
        opaque = bitmap.rgba[i] == 255;
    auto png = UIImageEncodePNG_np(bitmap.width, bitmap.height, bitmap.rgba.data(), UIImagePixelForm_np::straight,
                                   opaque);
    if (!png)
        return std::nullopt;
    return std::string(png->begin(), png->end());
}

std::optional<Bitmap> decodePng(const std::string& bytes)
{
    spng_ctx* ctx = spng_ctx_new(0);
    if (!ctx)
        return std::nullopt;
    std::optional<Bitmap> result;
    spng_ihdr ihdr {};
    size_t size = 0;
    spng_set_image_limits(ctx, CAPixelBufferMaxSide_np, CAPixelBufferMaxSide_np);
    spng_set_chunk_limits(ctx, 1u << 24, 1u << 26);
    if (spng_set_png_buffer(ctx, bytes.data(), bytes.size()) == 0 && spng_get_ihdr(ctx, &ihdr) == 0
        && uint64_t(ihdr.width) * ihdr.height <= 64ull * 1024 * 1024
        && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
        Bitmap bitmap { ihdr.width, ihdr.height, std::vector<uint8_t>(size) };
        if (size == size_t(ihdr.width) * ihdr.height * 4
            && spng_decode_image(ctx, bitmap.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0)
            result = std::move(bitmap);
    }
    spng_ctx_free(ctx);
    return result;
}

std::optional<Bitmap> readPngFile(const std::string& path)
{
    auto bytes = readFile(path);
    if (!bytes)
        return std::nullopt;
    return decodePng(*bytes);
}

bool writePngFile(const std::string& path, const Bitmap& bitmap, std::string& error)
{
    auto bytes = encodePng(bitmap);
    if (!bytes) {
        error = "cannot encode a PNG for " + path;
        return false;
    }
    return writeFileAtomically(path, *bytes, error);
}

} // namespace simdev
