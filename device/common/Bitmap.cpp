#include "Bitmap.h"

#include "Files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spng.h>

namespace simdev {

namespace {

constexpr char FrameMagic[8] = { 'I', 'W', 'F', 'R', 'A', 'M', 'E', '1' };

void putU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t getU32(const std::string& in, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(static_cast<uint8_t>(in[at + i])) << (8 * i);
    return v;
}

} // namespace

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
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!ctx)
        return std::nullopt;
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr {};
    ihdr.width = bitmap.width;
    ihdr.height = bitmap.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    std::optional<std::string> result;
    if (spng_encode_image(ctx, bitmap.rgba.data(), bitmap.rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        size_t length = 0;
        int error = 0;
        void* buffer = spng_get_png_buffer(ctx, &length, &error);
        if (buffer && error == 0)
            result = std::string(static_cast<const char*>(buffer), length);
        free(buffer);
    }
    spng_ctx_free(ctx);
    return result;
}

std::optional<Bitmap> decodePng(const std::string& bytes)
{
    spng_ctx* ctx = spng_ctx_new(0);
    if (!ctx)
        return std::nullopt;
    std::optional<Bitmap> result;
    spng_ihdr ihdr {};
    size_t size = 0;
    spng_set_image_limits(ctx, BitmapMaxSide, BitmapMaxSide);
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

bool writeFrameFile(const std::string& path, const Bitmap& bitmap, std::string& error)
{
    std::string bytes(FrameMagic, sizeof FrameMagic);
    putU32(bytes, bitmap.width);
    putU32(bytes, bitmap.height);
    bytes.append(reinterpret_cast<const char*>(bitmap.rgba.data()), bitmap.rgba.size());
    return writeFileAtomically(path, bytes, error);
}

std::optional<Bitmap> readFrameFile(const std::string& path, uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0 || width > BitmapMaxSide || height > BitmapMaxSide)
        return std::nullopt;
    size_t expected = 16 + size_t(width) * height * 4;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::optional<Bitmap> result;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) == expected) {
        std::string bytes(expected, '\0');
        size_t done = 0;
        while (done < expected) {
            ssize_t n = read(fd, bytes.data() + done, expected - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        if (done == expected && std::memcmp(bytes.data(), FrameMagic, sizeof FrameMagic) == 0
            && getU32(bytes, 8) == width && getU32(bytes, 12) == height)
            result = Bitmap { width, height, std::vector<uint8_t>(bytes.begin() + 16, bytes.end()) };
    }
    close(fd);
    return result;
}

} // namespace simdev
