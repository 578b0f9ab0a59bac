// The hand-written blend paths for x86: SSE2 (every x86-64 processor) and
// AVX2, each compiled for its own instruction set with a target attribute so
// the build's flags stay portable; CABlend.cpp picks one at run time.
//
// Pixels are widened to 16-bit lanes. Every product of two channels fits a
// lane (at most 255 × 255), and x / 255 rounded is ((x + 128) · 257) >> 16,
// the same value as the scalar path's shifts for x <= 255 × 255. The
// general multiply sums its three products with saturating adds: for
// validly premultiplied pixels the sum never exceeds 255 × 255, and where
// it would (channels above their alpha) it saturates to a value whose
// quotient packs to 255, which is what the scalar path's clamp gives.
//
// Over an opaque backdrop the multiply is b · (s + 1 − αs) per channel,
// and s + 255 − αs is a byte when s <= αs: one product instead of three.
// The alpha lane comes out right by itself (255 · 255 / 255). The checked
// multiply takes that way only for registers whose source is valid; the
// compositor's (blendMultiplyOntoSpan) knows its sources are.
//
// Each operation is written once per instruction set as a function of one
// register of pixels; a span runs it over whole registers and then over
// the last few pixels through a padded copy. Each path is checked byte for
// byte against the formulas by the tests.
#include "CABlendKernels.h"

#ifdef CABLEND_HAS_X86_PATHS

#include <immintrin.h>

#include <cstring>

#define SSE2_FN __attribute__((target("sse2")))
#define AVX2_FN __attribute__((target("avx2")))

namespace {

// SSE2, four pixels per register.

SSE2_FN inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
SSE2_FN inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

SSE2_FN inline __m128i div255(__m128i x)
{
    return _mm_mulhi_epu16(_mm_adds_epu16(x, _mm_set1_epi16(128)), _mm_set1_epi16(257));
}

// Each pixel's alpha in all four of its 16-bit lanes.
SSE2_FN inline __m128i alphas16(__m128i x) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xFF), 0xFF); }

SSE2_FN inline bool allBytesEqual(__m128i a, __m128i b) { return _mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) == 0xFFFF; }

SSE2_FN inline __m128i alphaBytes128() { return _mm_set1_epi32(static_cast<int>(0xFF000000u)); }

SSE2_FN inline bool opaque(__m128i v) { return allBytesEqual(_mm_and_si128(v, alphaBytes128()), alphaBytes128()); }

// Runs `op(source, backdrop)` over a span of pixels into `dst`.
template <typename Op>
SSE2_FN inline void spanSSE2(uint8_t* dst, const uint8_t* below, const uint8_t* src, size_t n, Op op)
{
    size_t i = 0;
    // Two registers a turn, as in spanAVX2.
    for (; i + 8 <= n; i += 8) {
        __m128i s0 = load(src + i * 4), s1 = load(src + i * 4 + 16);
        __m128i b0 = load(below + i * 4), b1 = load(below + i * 4 + 16);
        store(dst + i * 4, op(s0, b0));
        store(dst + i * 4 + 16, op(s1, b1));
    }
    for (; i + 4 <= n; i += 4)
        store(dst + i * 4, op(load(src + i * 4), load(below + i * 4)));
    if (i == n)
        return;
    uint8_t s[16] = {}, b[16] = {};
    std::memcpy(s, src + i * 4, (n - i) * 4);
    std::memcpy(b, below + i * 4, (n - i) * 4);
    store(b, op(load(s), load(b)));
    std::memcpy(dst + i * 4, b, (n - i) * 4);
}

// Runs `op(pixels)` over a span in place; false when any pixel is not
// opaque (the padding is opaque).
template <typename Op> SSE2_FN inline bool inPlaceSSE2(uint8_t* px, size_t n, Op op)
{
    __m128i all = _mm_set1_epi8(-1);
    auto one = [&](uint8_t* p) SSE2_FN {
        __m128i v = load(p);
        all = _mm_and_si128(all, v);
        store(p, op(v));
    };
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        one(px + i * 4);
    if (i < n) {
        uint8_t t[16];
        std::memset(t, 0xFF, sizeof t);
        std::memcpy(t, px + i * 4, (n - i) * 4);
        one(t);
        std::memcpy(px + i * 4, t, (n - i) * 4);
    }
    return opaque(all);
}

struct OverSSE2 {
    SSE2_FN __m128i operator()(__m128i s, __m128i d) const
    {
        const __m128i zero = _mm_setzero_si128();
        if (opaque(s))
            return s;
        if (allBytesEqual(s, zero))
            return d;
        const __m128i low8 = _mm_set1_epi16(0xFF);
        __m128i invLo = _mm_xor_si128(alphas16(_mm_unpacklo_epi8(s, zero)), low8);
        __m128i invHi = _mm_xor_si128(alphas16(_mm_unpackhi_epi8(s, zero)), low8);
        __m128i lo = div255(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), invLo));
        __m128i hi = div255(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), invHi));
        return _mm_adds_epu8(s, _mm_packus_epi16(lo, hi));
    }
};

// Source and backdrop in 16-bit lanes, the general formula.
SSE2_FN inline __m128i multiplyLanes(__m128i s, __m128i b)
{
    const __m128i low8 = _mm_set1_epi16(0xFF);
    __m128i invS = _mm_xor_si128(alphas16(s), low8);
    __m128i invB = _mm_xor_si128(alphas16(b), low8);
    __m128i sum
        = _mm_adds_epu16(_mm_adds_epu16(_mm_mullo_epi16(s, b), _mm_mullo_epi16(s, invB)), _mm_mullo_epi16(b, invS));
    return div255(sum);
}

// Backdrop and s + 255 − αs in 16-bit lanes: the opaque-backdrop formula.
SSE2_FN inline __m128i multiplyOpaqueLanes(__m128i s, __m128i b)
{
    __m128i weight = _mm_sub_epi16(_mm_add_epi16(s, _mm_set1_epi16(0xFF)), alphas16(s));
    return div255(_mm_mullo_epi16(b, weight));
}

template <bool kSourceValid> struct MultiplySSE2 {
    SSE2_FN __m128i operator()(__m128i s, __m128i b) const
    {
        const __m128i zero = _mm_setzero_si128();
        __m128i sLo = _mm_unpacklo_epi8(s, zero), sHi = _mm_unpackhi_epi8(s, zero);
        __m128i bLo = _mm_unpacklo_epi8(b, zero), bHi = _mm_unpackhi_epi8(b, zero);
        // Over an opaque backdrop one product a channel, with no further
        // tests: transparent and white sources come out as the backdrop.
        if (opaque(b)) {
            bool valid = kSourceValid
                || allBytesEqual(_mm_max_epu8(s, _mm_packus_epi16(alphas16(sLo), alphas16(sHi))),
                                 _mm_packus_epi16(alphas16(sLo), alphas16(sHi)));
            if (valid)
                return _mm_packus_epi16(multiplyOpaqueLanes(sLo, bLo), multiplyOpaqueLanes(sHi, bHi));
        }
        // A transparent source leaves the backdrop as it is.
        if (allBytesEqual(s, zero))
            return b;
        return _mm_packus_epi16(multiplyLanes(sLo, bLo), multiplyLanes(sHi, bHi));
    }
};

struct ClampSSE2 {
    SSE2_FN __m128i operator()(__m128i v) const
    {
        __m128i a = _mm_srli_epi32(v, 24);
        a = _mm_or_si128(a, _mm_slli_epi32(a, 8));
        a = _mm_or_si128(a, _mm_slli_epi32(a, 16));
        return _mm_min_epu8(v, a);
    }
};

struct PremultiplySSE2 {
    SSE2_FN __m128i operator()(__m128i v) const
    {
        if (opaque(v))
            return v;
        const __m128i zero = _mm_setzero_si128();
        // 255 in each pixel's alpha lane, so alpha is multiplied by 255 / 255.
        const __m128i keepAlpha = _mm_set_epi16(0xFF, 0, 0, 0, 0xFF, 0, 0, 0);
        __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        lo = div255(_mm_mullo_epi16(lo, _mm_or_si128(alphas16(lo), keepAlpha)));
        hi = div255(_mm_mullo_epi16(hi, _mm_or_si128(alphas16(hi), keepAlpha)));
        return _mm_packus_epi16(lo, hi);
    }
};

SSE2_FN void overSSE2(uint8_t* __restrict dst, const uint8_t* __restrict src, size_t n)
{
    spanSSE2(dst, dst, src, n, OverSSE2 {});
}
SSE2_FN void multiplySSE2(uint8_t* dst, const uint8_t* src, size_t n)
{
    spanSSE2(dst, dst, src, n, MultiplySSE2<false> {});
}
SSE2_FN void multiplyOntoSSE2(uint8_t* dst, const uint8_t* below, const uint8_t* src, size_t n)
{
    spanSSE2(dst, below, src, n, MultiplySSE2<true> {});
}
SSE2_FN bool clampToAlphaSSE2(uint8_t* px, size_t n) { return inPlaceSSE2(px, n, ClampSSE2 {}); }
SSE2_FN bool premultiplySSE2(uint8_t* px, size_t n) { return inPlaceSSE2(px, n, PremultiplySSE2 {}); }

// AVX2, eight pixels per register. Unpacking and packing work within each
// 128-bit half, so the two undo each other and the pixel order is kept.

AVX2_FN inline __m256i load(const uint8_t* p, int) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
AVX2_FN inline void store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

AVX2_FN inline __m256i div255(__m256i x)
{
    return _mm256_mulhi_epu16(_mm256_adds_epu16(x, _mm256_set1_epi16(128)), _mm256_set1_epi16(257));
}

// Each pixel's alpha byte in all four of its bytes.
AVX2_FN inline __m256i alphas8(__m256i x)
{
    const __m256i spread = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3, 3, 7, 7, 7,
                                            7, 11, 11, 11, 11, 15, 15, 15, 15);
    return _mm256_shuffle_epi8(x, spread);
}

AVX2_FN inline __m256i alphaBytes256() { return _mm256_set1_epi32(static_cast<int>(0xFF000000u)); }
AVX2_FN inline bool opaque(__m256i v) { return _mm256_testc_si256(v, alphaBytes256()); }

template <typename Op>
AVX2_FN inline void spanAVX2(uint8_t* dst, const uint8_t* below, const uint8_t* src, size_t n, Op op)
{
    size_t i = 0;
    // Two registers a turn: the loads of the second go out while the first
    // is worked on, and the loop's own steps are shared (about an eighth
    // off a multiply). Both are loaded before either is stored, which is
    // the same for `dst` == `below` (the in-place blends); the spans never
    // overlap otherwise.
    for (; i + 16 <= n; i += 16) {
        __m256i s0 = load(src + i * 4, 0), s1 = load(src + i * 4 + 32, 0);
        __m256i b0 = load(below + i * 4, 0), b1 = load(below + i * 4 + 32, 0);
        store(dst + i * 4, op(s0, b0));
        store(dst + i * 4 + 32, op(s1, b1));
    }
    for (; i + 8 <= n; i += 8)
        store(dst + i * 4, op(load(src + i * 4, 0), load(below + i * 4, 0)));
    if (i == n)
        return;
    uint8_t s[32] = {}, b[32] = {};
    std::memcpy(s, src + i * 4, (n - i) * 4);
    std::memcpy(b, below + i * 4, (n - i) * 4);
    store(b, op(load(s, 0), load(b, 0)));
    std::memcpy(dst + i * 4, b, (n - i) * 4);
}

template <typename Op> AVX2_FN inline bool inPlaceAVX2(uint8_t* px, size_t n, Op op)
{
    __m256i all = _mm256_set1_epi8(-1);
    auto one = [&](uint8_t* p) AVX2_FN {
        __m256i v = load(p, 0);
        all = _mm256_and_si256(all, v);
        store(p, op(v));
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        one(px + i * 4);
    if (i < n) {
        uint8_t t[32];
        std::memset(t, 0xFF, sizeof t);
        std::memcpy(t, px + i * 4, (n - i) * 4);
        one(t);
        std::memcpy(px + i * 4, t, (n - i) * 4);
    }
    return opaque(all);
}

struct OverAVX2 {
    AVX2_FN __m256i operator()(__m256i s, __m256i d) const
    {
        if (opaque(s))
            return s;
        if (_mm256_testz_si256(s, s))
            return d;
        const __m256i zero = _mm256_setzero_si256();
        __m256i inv = _mm256_xor_si256(alphas8(s), _mm256_set1_epi8(-1));
        __m256i lo = div255(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), _mm256_unpacklo_epi8(inv, zero)));
        __m256i hi = div255(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), _mm256_unpackhi_epi8(inv, zero)));
        return _mm256_adds_epu8(s, _mm256_packus_epi16(lo, hi));
    }
};

// Source, backdrop and their inverse alphas in 16-bit lanes, the general
// formula.
AVX2_FN inline __m256i multiplyLanes(__m256i s, __m256i b, __m256i invS, __m256i invB)
{
    __m256i sum = _mm256_adds_epu16(_mm256_adds_epu16(_mm256_mullo_epi16(s, b), _mm256_mullo_epi16(s, invB)),
                                    _mm256_mullo_epi16(b, invS));
    return div255(sum);
}

template <bool kSourceValid> struct MultiplyAVX2 {
    AVX2_FN __m256i operator()(__m256i s, __m256i b) const
    {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i ones = _mm256_set1_epi8(-1);
        __m256i alphaS = alphas8(s);
        // Over an opaque backdrop one product a channel, with no further
        // tests: transparent and white sources come out as the backdrop.
        if (opaque(b)
            && (kSourceValid || _mm256_testc_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(s, alphaS), alphaS), ones))) {
            // s + 255 − αs, a byte for a valid source.
            __m256i weight = _mm256_add_epi8(s, _mm256_xor_si256(alphaS, ones));
            __m256i lo = div255(_mm256_mullo_epi16(_mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi8(weight, zero)));
            __m256i hi = div255(_mm256_mullo_epi16(_mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi8(weight, zero)));
            return _mm256_packus_epi16(lo, hi);
        }
        // A transparent source leaves the backdrop as it is.
        if (_mm256_testz_si256(s, s))
            return b;
        __m256i invS = _mm256_xor_si256(alphaS, ones);
        __m256i invB = _mm256_xor_si256(alphas8(b), ones);
        __m256i lo = multiplyLanes(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(b, zero),
                                   _mm256_unpacklo_epi8(invS, zero), _mm256_unpacklo_epi8(invB, zero));
        __m256i hi = multiplyLanes(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(b, zero),
                                   _mm256_unpackhi_epi8(invS, zero), _mm256_unpackhi_epi8(invB, zero));
        return _mm256_packus_epi16(lo, hi);
    }
};

struct ClampAVX2 {
    AVX2_FN __m256i operator()(__m256i v) const { return _mm256_min_epu8(v, alphas8(v)); }
};

struct PremultiplyAVX2 {
    AVX2_FN __m256i operator()(__m256i v) const
    {
        if (opaque(v))
            return v;
        const __m256i zero = _mm256_setzero_si256();
        // (α, α, α, 255) per pixel: colour times α, alpha times 255 / 255.
        __m256i factor = _mm256_or_si256(alphas8(v), alphaBytes256());
        __m256i lo = div255(_mm256_mullo_epi16(_mm256_unpacklo_epi8(v, zero), _mm256_unpacklo_epi8(factor, zero)));
        __m256i hi = div255(_mm256_mullo_epi16(_mm256_unpackhi_epi8(v, zero), _mm256_unpackhi_epi8(factor, zero)));
        return _mm256_packus_epi16(lo, hi);
    }
};

AVX2_FN void overAVX2(uint8_t* __restrict dst, const uint8_t* __restrict src, size_t n)
{
    spanAVX2(dst, dst, src, n, OverAVX2 {});
}
AVX2_FN void multiplyAVX2(uint8_t* dst, const uint8_t* src, size_t n)
{
    spanAVX2(dst, dst, src, n, MultiplyAVX2<false> {});
}
AVX2_FN void multiplyOntoAVX2(uint8_t* dst, const uint8_t* below, const uint8_t* src, size_t n)
{
    spanAVX2(dst, below, src, n, MultiplyAVX2<true> {});
}
AVX2_FN bool clampToAlphaAVX2(uint8_t* px, size_t n) { return inPlaceAVX2(px, n, ClampAVX2 {}); }
AVX2_FN bool premultiplyAVX2(uint8_t* px, size_t n) { return inPlaceAVX2(px, n, PremultiplyAVX2 {}); }

} // namespace

const CABlendKernels caBlendSSE2Kernels { &overSSE2, &multiplySSE2, &multiplyOntoSSE2, &clampToAlphaSSE2,
                                          &premultiplySSE2 };
const CABlendKernels caBlendAVX2Kernels { &overAVX2, &multiplyAVX2, &multiplyOntoAVX2, &clampToAlphaAVX2,
                                          &premultiplyAVX2 };

#endif
