#include <QuartzCore/CABlend.h>

namespace {

// x / 255 rounded to the nearest integer, exact for 0 <= x <= 255 × 255
// (every product of two channels), with shifts only so that the loops
// vectorise. Larger x give values above 255, which the callers clamp.
inline uint32_t div255(uint32_t x)
{
    x += 128;
    return (x + (x >> 8)) >> 8;
}

inline uint8_t clamp255(uint32_t x) { return static_cast<uint8_t>(x > 255 ? 255 : x); }

} // namespace

void blendOverSpan(uint8_t* __restrict dst, const uint8_t* __restrict src, size_t n)
{
    for (size_t i = 0; i < n * 4; i += 4) {
        uint32_t inv = 255u - src[i + 3];
        dst[i + 0] = clamp255(src[i + 0] + div255(dst[i + 0] * inv));
        dst[i + 1] = clamp255(src[i + 1] + div255(dst[i + 1] * inv));
        dst[i + 2] = clamp255(src[i + 2] + div255(dst[i + 2] * inv));
        dst[i + 3] = clamp255(src[i + 3] + div255(dst[i + 3] * inv));
    }
}

void blendMultiplySpan(uint8_t* __restrict dst, const uint8_t* __restrict src, size_t n)
{
    for (size_t i = 0; i < n * 4; i += 4) {
        uint32_t as = src[i + 3];
        uint32_t ab = dst[i + 3];
        uint32_t invS = 255u - as;
        uint32_t invB = 255u - ab;
        for (size_t c = 0; c < 3; ++c) {
            uint32_t s = src[i + c];
            uint32_t b = dst[i + c];
            dst[i + c] = clamp255(div255(s * b + s * invB + b * invS));
        }
        dst[i + 3] = clamp255(div255(255u * (as + ab) - as * ab));
    }
}
