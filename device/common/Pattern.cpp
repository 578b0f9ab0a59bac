/*
 * Fills bitmaps with computed colours. Both public functions allocate the bitmap, work out a hue
 * and let hsv turn it into four opaque RGBA bytes. One does so for each pixel, while the other
 * converts once and copies the result everywhere.
 */
#include "Pattern.h"

#include <algorithm>
#include <cmath>

namespace simdev {

namespace {

// Hue in [0, 1) to RGB at the given saturation and value.
void hsv(double h, double s, double v, uint8_t* out)
{
    double r, g, b;
    // i is the sixth of the colour wheel and f the position inside it. Hue 0.55 gives 3.3, so case
    // 3 with f = 0.3; at saturation 0.45 and value 0.98 that is (137, 216, 250).
    double i = std::floor(h * 6), f = h * 6 - i;
    double p = v * (1 - s), q = v * (1 - f * s), t = v * (1 - (1 - f) * s);
    switch (static_cast<int>(i) % 6) {
    case 0:
        r = v, g = t, b = p;
        break;
    case 1:
        r = q, g = v, b = p;
        break;
    case 2:
        r = p, g = v, b = t;
        break;
    case 3:
        r = p, g = q, b = v;
        break;
    case 4:
        r = t, g = p, b = v;
        break;
    default:
        r = v, g = p, b = q;
        break;
    }
    out[0] = static_cast<uint8_t>(std::lround(r * 255));
    out[1] = static_cast<uint8_t>(std::lround(g * 255));
    out[2] = static_cast<uint8_t>(std::lround(b * 255));
    out[3] = 255;
}

} // namespace

Bitmap colourfulPattern(uint32_t width, uint32_t height)
{
    Bitmap bitmap = Bitmap::filled(width, height, 255, 255, 255);
    double diagonal = std::hypot(double(width), double(height));
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            double along = (x + y) / diagonal;
            // fmod keeps the hue below 1, as hsv expects; the top left pixel starts at 0.55.
            double hue = std::fmod(along * 1.5 + 0.55, 1.0);
            // Bands of two strengths, so the stripes read at a glance.
            bool band = static_cast<int>((x + y) / (diagonal / 14)) % 2 == 0;
            hsv(hue, band ? 0.45 : 0.3, band ? 0.98 : 0.92, bitmap.pixelAt(x, y));
        }
    }
    return bitmap;
}

Bitmap windowFill(uint32_t width, uint32_t height, unsigned index)
{
    Bitmap bitmap = Bitmap::filled(width, height, 255, 255, 255);
    uint8_t colour[4];
    // Index 3 gives 1.23, which wraps to hue 0.23.
    hsv(std::fmod(0.12 + 0.37 * index, 1.0), 0.25, 0.95, colour);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            std::copy(colour, colour + 4, bitmap.pixelAt(x, y));
    return bitmap;
}

} // namespace simdev
