#include <QuartzCore/CABlend.h>

namespace {

// x / 255 rounded to the nearest integer. Exact for every x >= 0: x / 255
// never ends in exactly one half, so adding 127 rounds it.
inline uint32_t div255(uint32_t x) { return (x + 127) / 255; }

inline uint8_t clamp255(uint32_t x) { return static_cast<uint8_t>(x > 255 ? 255 : x); }

} // namespace

void blendOverSpan(uint8_t* dst, const uint8_t* src, size_t n)
{
    for (size_t i = 0; i < n * 4; i += 4) {
        uint32_t inv = 255u - src[i + 3];
        for (size_t c = 0; c < 4; ++c)
            dst[i + c] = clamp255(src[i + c] + div255(dst[i + c] * inv));
    }
}

void blendMultiplySpan(uint8_t* dst, const uint8_t* src, size_t n)
{
    for (size_t i = 0; i < n * 4; i += 4) {
        uint32_t as = src[i + 3];
        uint32_t ab = dst[i + 3];
        for (size_t c = 0; c < 3; ++c) {
            uint32_t s = src[i + c];
            uint32_t b = dst[i + c];
            dst[i + c] = clamp255(div255(s * b + s * (255u - ab) + b * (255u - as)));
        }
        dst[i + 3] = clamp255(div255(255u * (as + ab) - as * ab));
    }
}
