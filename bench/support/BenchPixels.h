// Pixels for the picture benchmarks: seeded random premultiplied RGBA8,
// the worst case for the compositor (no span is transparent or white).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace bench {

// `count` pixels, each channel at most its alpha; opaque ones have alpha 255.
// One draw of the generator a pixel, its bytes scaled into [0, alpha]: the
// frames at 1170 x 2532 are made in a few milliseconds.
inline std::vector<uint8_t> randomPixels(std::mt19937& random, size_t count, bool opaque)
{
    std::vector<uint8_t> px(count * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        uint32_t bits = random();
        uint32_t a = opaque ? 255 : bits >> 24;
        for (size_t c = 0; c < 3; ++c)
            px[i + c] = static_cast<uint8_t>((((bits >> (8 * c)) & 0xff) * (a + 1)) >> 8);
        px[i + 3] = static_cast<uint8_t>(a);
    }
    return px;
}

} // namespace bench
