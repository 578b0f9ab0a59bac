/*
 * Runs the span functions through one shared record that pairs a path with its table of kernels,
 * and supplies the plain C++ kernels behind the scalar path. The first call that needs the record
 * builds it from the fastest path the processor supports; after that only CABlendUsePath_np
 * replaces it. Unpremultiplying has a single loop here and does not consult the record.
 */
#include <QuartzCore/CABlend.h>

#include "CABlendKernels.h"

#include <algorithm>

namespace {

// x / 255 rounded to the nearest integer, exact for 0 <= x <= 255 × 255
// (every product of two channels), with shifts only so that the loops
// vectorise. Larger x give values above 255, which the callers clamp.
inline uint32_t div255(uint32_t x)
{
    // For 128 · 255 = 32640, adding 128 gives 32768, then (32768 + 128) >> 8 gives 128.
    x += 128;
    return (x + (x >> 8)) >> 8;
}

inline uint8_t clamp255(uint32_t x) { return static_cast<uint8_t>(x > 255 ? 255 : x); }

void overScalar(uint8_t* __restrict dst, const uint8_t* __restrict src, size_t n)
{
    for (size_t i = 0; i < n * 4; i += 4) {
        // With s = αs = 128 over d = 255, inv is 127 and the sum is 128 + 127 = 255. The clamp
        // matters only for a channel above its alpha.
        uint32_t inv = 255u - src[i + 3];
        dst[i + 0] = clamp255(src[i + 0] + div255(dst[i + 0] * inv));
        dst[i + 1] = clamp255(src[i + 1] + div255(dst[i + 1] * inv));
        dst[i + 2] = clamp255(src[i + 2] + div255(dst[i + 2] * inv));
        dst[i + 3] = clamp255(src[i + 3] + div255(dst[i + 3] * inv));
    }
}

// `below` is either `dst` or apart from it; each pixel is read before it
// is written.
void multiplyOntoScalar(uint8_t* dst, const uint8_t* below, const uint8_t* __restrict src, size_t n)
{
    for (size_t i = 0; i < n * 4; i += 4) {
        uint32_t as = src[i + 3];
        uint32_t ab = below[i + 3];
        uint32_t invS = 255u - as;
        uint32_t invB = 255u - ab;
        uint32_t b[3] = { below[i], below[i + 1], below[i + 2] };
        for (size_t c = 0; c < 3; ++c) {
            uint32_t s = src[i + c];
            // The three products are summed before the one division, so rounding happens once.
            // Opaque grey 128 over opaque 200 leaves only 25600, which gives 100.
            dst[i + c] = clamp255(div255(s * b[c] + s * invB + b[c] * invS));
        }
        // Scaled by 255 to share that single rounding; two alphas of 128 give 48896 / 255, so 192.
        // The subtraction cannot wrap, as αs · αb is at most 255 · αs.
        dst[i + 3] = clamp255(div255(255u * (as + ab) - as * ab));
    }
}

void multiplyScalar(uint8_t* dst, const uint8_t* src, size_t n) { multiplyOntoScalar(dst, dst, src, n); }

bool clampToAlphaScalar(uint8_t* px, size_t n)
{
    uint8_t allAlpha = 255;
    for (size_t i = 0; i < n * 4; i += 4) {
        uint8_t a = px[i + 3];
        for (size_t c = 0; c < 3; ++c)
            px[i + c] = px[i + c] < a ? px[i + c] : a;
        // The AND stays 255 only if every alpha is 255, without a branch in the loop; an empty
        // span therefore returns true.
        allAlpha &= a;
    }
    return allAlpha == 255;
}

bool premultiplyScalar(uint8_t* px, size_t n)
{
    uint8_t allAlpha = 255;
    for (size_t i = 0; i < n * 4; i += 4) {
        uint32_t a = px[i + 3];
        for (size_t c = 0; c < 3; ++c)
            px[i + c] = static_cast<uint8_t>(div255(px[i + c] * a));
        allAlpha &= static_cast<uint8_t>(a);
    }
    return allAlpha == 255;
}

bool supported(CABlendPath_np path)
{
    switch (path) {
    case CABlendPath_np::scalar:
        return true;
#ifdef CABLEND_HAS_X86_PATHS
    case CABlendPath_np::sse2:
        return __builtin_cpu_supports("sse2");
    case CABlendPath_np::avx2:
        return __builtin_cpu_supports("avx2");
#else
    default:
        return false;
#endif
    }
    return false;
}

const CABlendKernels& kernelsOf(CABlendPath_np path)
{
    switch (path) {
#ifdef CABLEND_HAS_X86_PATHS
    case CABlendPath_np::sse2:
        return caBlendSSE2Kernels;
    case CABlendPath_np::avx2:
        return caBlendAVX2Kernels;
#endif
    default:
        return caBlendScalarKernels;
    }
}

CABlendPath_np fastestPath()
{
    // Relies on the list running slowest to fastest, and on scalar always being in it, so back()
    // has an element.
    std::vector<CABlendPath_np> paths = CABlendAvailablePaths_np();
    return paths.back();
}

// The path in use, picked on first use.
struct Active {
    CABlendPath_np path;
    const CABlendKernels* kernels;
};

Active& active()
{
    // A function-local static is initialised once even when threads race to the first blend.
    static Active current = [] {
        CABlendPath_np path = fastestPath();
        return Active { path, &kernelsOf(path) };
    }();
    return current;
}

} // namespace

// Entries follow the field order of CABlendKernels. Several fields share a signature, so a swapped
// pair would still compile.
const CABlendKernels caBlendScalarKernels { &overScalar, &multiplyScalar, &multiplyOntoScalar, &clampToAlphaScalar,
                                            &premultiplyScalar };

void blendOverSpan(uint8_t* dst, const uint8_t* src, size_t n) { active().kernels->over(dst, src, n); }
void blendMultiplySpan(uint8_t* dst, const uint8_t* src, size_t n) { active().kernels->multiply(dst, src, n); }
void blendMultiplyOntoSpan(uint8_t* dst, const uint8_t* below, const uint8_t* src, size_t n)
{
    active().kernels->multiplyOnto(dst, below, src, n);
}
bool clampToAlphaSpan(uint8_t* px, size_t n) { return active().kernels->clampToAlpha(px, n); }
bool premultiplySpan(uint8_t* px, size_t n) { return active().kernels->premultiply(px, n); }

void unpremultiplySpan(const uint8_t* in, uint8_t* out, size_t n)
{
    for (size_t i = 0; i < n * 4; i += 4) {
        // Alpha is read before any write because `out` may be `in`. Adding a / 2 rounds to
        // nearest: c = 64, α = 128 gives (16320 + 64) / 128 = 128.
        uint32_t a = in[i + 3];
        for (size_t c = 0; c < 3; ++c)
            out[i + c] = a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (in[i + c] * 255u + a / 2) / a));
        out[i + 3] = static_cast<uint8_t>(a);
    }
}

std::vector<CABlendPath_np> CABlendAvailablePaths_np()
{
    std::vector<CABlendPath_np> paths;
    for (CABlendPath_np path : { CABlendPath_np::scalar, CABlendPath_np::sse2, CABlendPath_np::avx2 })
        if (supported(path))
            paths.push_back(path);
    return paths;
}

CABlendPath_np CABlendActivePath_np() { return active().path; }

bool CABlendUsePath_np(CABlendPath_np path)
{
    if (!supported(path))
        return false;
    // Path and table are replaced together, so CABlendActivePath_np keeps naming the kernels in
    // use.
    active() = Active { path, &kernelsOf(path) };
    return true;
}

const char* CABlendPathName_np(CABlendPath_np path)
{
    switch (path) {
    case CABlendPath_np::scalar:
        return "scalar";
    case CABlendPath_np::sse2:
        return "sse2";
    case CABlendPath_np::avx2:
        return "avx2";
    }
    return "unknown";
}
