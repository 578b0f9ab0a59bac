/*
 * Packs RGBA bytes into cairo's 32-bit words and unpacks them again, so that a Bitmap can be drawn
 * on with cairo. drawWithCairo makes the whole trip: surfaceFromBitmap fills a surface, the
 * callback draws on it, and bitmapFromSurface reads it back through copySurfaceRect. Alpha is
 * dropped on the way in and set to 255 on the way out.
 */
#include "CairoBitmap.h"

namespace simdev {

cairo_surface_t* surfaceFromBitmap(const Bitmap& bitmap)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(bitmap.width),
                                                          static_cast<int>(bitmap.height));
    // Cairo reports failure as a surface in an error state, not as a null pointer, so callers test
    // the status and still destroy what they got.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        return surface;
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (uint32_t y = 0; y < bitmap.height; ++y) {
        // The stride is in bytes and may be more than width * 4, so each row starts at y * stride.
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        for (uint32_t x = 0; x < bitmap.width; ++x) {
            const uint8_t* p = bitmap.pixelAt(x, y);
            // Red 0x12, green 0x34 and blue 0x56 become 0x00123456.
            row[x] = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        }
    }
    // Cairo must be told that its pixels were changed directly, or it may go on using what it had
    // cached.
    cairo_surface_mark_dirty(surface);
    return surface;
}

void copySurfaceRect(cairo_surface_t* surface, uint8_t* rgba, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
{
    // Completes pending drawing, so that the memory read below holds it.
    cairo_surface_flush(surface);
    auto width = static_cast<size_t>(cairo_image_surface_get_width(surface));
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (uint32_t y = y0; y < y1; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        // With a surface 100 pixels wide, x0 = 10 and y0 = 2, writing starts at byte (2 * 100 +
        // 10) * 4 = 840.
        uint8_t* out = rgba + (size_t(y) * width + x0) * 4;
        for (uint32_t x = x0; x < x1; ++x, out += 4) {
            out[0] = static_cast<uint8_t>(row[x] >> 16);
            out[1] = static_cast<uint8_t>(row[x] >> 8);
            out[2] = static_cast<uint8_t>(row[x]);
            out[3] = 255;
        }
    }
}

Bitmap bitmapFromSurface(cairo_surface_t* surface)
{
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        return {};
    auto width = static_cast<uint32_t>(cairo_image_surface_get_width(surface));
    auto height = static_cast<uint32_t>(cairo_image_surface_get_height(surface));
    Bitmap bitmap = Bitmap::filled(width, height, 0, 0, 0);
    copySurfaceRect(surface, bitmap.rgba.data(), 0, 0, width, height);
    return bitmap;
}

std::optional<Bitmap> drawWithCairo(const Bitmap& background, const std::function<void(cairo_t*)>& draw)
{
    cairo_surface_t* surface = surfaceFromBitmap(background);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    cairo_t* cr = cairo_create(surface);
    draw(cr);
    cairo_destroy(cr);
    Bitmap picture = bitmapFromSurface(surface);
    cairo_surface_destroy(surface);
    return picture;
}

} // namespace simdev
