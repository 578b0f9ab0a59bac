// The compositor's span blends, against the exact rounding of their
// formulas: every colour pair under a spread of alpha pairs, and every
// alpha pair. The window-level tests allow one step either way; these do
// not, so a blend that truncates instead of rounding fails here.
//
// The executable runs once per blend path (BlendPathEnvironment.cpp); the
// tests at the end also feed each path bytes that are not validly
// premultiplied, at every length and alignment its loops handle.
#include <QuartzCore/CABlend.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace {

// n / 255 rounded to the nearest integer; n / 255 is never halfway.
uint32_t rounded255(uint32_t n) { return (2 * n + 255) / 510; }

const uint32_t kAlphas[] = { 0, 1, 2, 64, 127, 128, 200, 254, 255 };

struct Span {
    std::vector<uint8_t> src, dst;
    void add(uint32_t s, uint32_t as, uint32_t b, uint32_t ab)
    {
        src.insert(src.end(), { uint8_t(s), uint8_t(as - s), uint8_t(s / 2), uint8_t(as) });
        dst.insert(dst.end(), { uint8_t(b), uint8_t(ab - b), uint8_t(b / 2), uint8_t(ab) });
    }
    size_t pixels() const { return src.size() / 4; }
};

// Every premultiplied source and backdrop colour for each pair of alphas
// in kAlphas; the three channels carry c, α − c and c / 2.
Span everyColourPair(uint32_t as, uint32_t ab)
{
    Span span;
    for (uint32_t s = 0; s <= as; ++s)
        for (uint32_t b = 0; b <= ab; ++b)
            span.add(s, as, b, ab);
    return span;
}

template <typename Colour, typename Alpha>
void expectExact(void (*blend)(uint8_t*, const uint8_t*, size_t), Colour colour, Alpha alpha)
{
    auto check = [&](Span span) {
        std::vector<uint8_t> out = span.dst;
        blend(out.data(), span.src.data(), span.pixels());
        int failures = 0;
        for (size_t i = 0; i < out.size(); i += 4) {
            const uint8_t* s = &span.src[i];
            const uint8_t* b = &span.dst[i];
            for (size_t c = 0; c < 4; ++c) {
                uint32_t want = c < 3 ? colour(s[c], s[3], b[c], b[3]) : alpha(s[3], b[3]);
                if (out[i + c] != want && ++failures <= 10)
                    ADD_FAILURE() << "source (" << int(s[c]) << ", alpha " << int(s[3]) << ") over (" << int(b[c])
                                  << ", alpha " << int(b[3]) << ") channel " << c << " gave " << int(out[i + c])
                                  << ", expected " << want;
            }
        }
    };
    for (uint32_t as : kAlphas)
        for (uint32_t ab : kAlphas)
            check(everyColourPair(as, ab));
    Span alphas;
    for (uint32_t as = 0; as < 256; ++as)
        for (uint32_t ab = 0; ab < 256; ++ab)
            alphas.add(as / 3, as, ab / 5, ab);
    check(alphas);
}

TEST(Blend, MultiplyRoundsItsFormulaToTheNearestByte)
{
    expectExact(
        &blendMultiplySpan,
        [](uint32_t s, uint32_t as, uint32_t b, uint32_t ab) {
            return rounded255(s * b + s * (255 - ab) + b * (255 - as));
        },
        [](uint32_t as, uint32_t ab) { return rounded255(255 * (as + ab) - as * ab); });
}

TEST(Blend, SourceOverRoundsItsFormulaToTheNearestByte)
{
    expectExact(
        &blendOverSpan, [](uint32_t s, uint32_t as, uint32_t b, uint32_t) { return s + rounded255(b * (255 - as)); },
        [](uint32_t as, uint32_t ab) { return as + rounded255(ab * (255 - as)); });
}

// Any bytes at all (channels above alpha too), spans of every length up to
// a few registers, starting at every byte offset of a pixel: each span
// function against its formula, with the results clamped to 255.
using Span4 = std::function<void(uint8_t*, const uint8_t*, size_t)>;

void expectFormulaOnAnyBytes(const Span4& run, const std::function<void(uint8_t*, const uint8_t*)>& formula)
{
    std::mt19937 random(1234);
    std::vector<uint8_t> src(4 * 80 + 4), dst(src.size()), want(src.size());
    for (size_t n = 0; n <= 40; ++n) {
        for (size_t offset : { 0u, 4u }) {
            for (int round = 0; round < 20; ++round) {
                for (size_t i = 0; i < src.size(); ++i) {
                    // Mostly random, with runs of the values the loops
                    // treat specially (transparent, opaque, white).
                    uint32_t pick = random() % 8;
                    src[i] = pick == 0 ? 0 : pick == 1 ? 255 : static_cast<uint8_t>(random());
                    dst[i] = random() % 8 == 0 ? 255 : static_cast<uint8_t>(random());
                }
                if (round % 5 == 1)
                    std::fill(src.begin(), src.end(), 0);
                if (round % 5 == 2)
                    std::fill(src.begin(), src.end(), 255);
                if (round % 5 == 3)
                    for (size_t i = 3; i < src.size(); i += 4)
                        src[i] = dst[i] = 255;
                want = dst;
                for (size_t p = 0; p < n; ++p)
                    formula(&want[offset + p * 4], &src[offset + p * 4]);
                run(dst.data() + offset, src.data() + offset, n);
                ASSERT_EQ(dst, want) << "length " << n << ", offset " << offset << ", round " << round;
            }
        }
    }
}

uint8_t clamped(uint32_t v) { return static_cast<uint8_t>(std::min<uint32_t>(v, 255)); }

TEST(Blend, EveryPathMatchesTheFormulasOnAnyBytes)
{
    SCOPED_TRACE(CABlendPathName_np(CABlendActivePath_np()));
    expectFormulaOnAnyBytes(&blendOverSpan, [](uint8_t* b, const uint8_t* s) {
        for (int c = 0; c < 4; ++c)
            b[c] = clamped(s[c] + rounded255(b[c] * (255u - s[3])));
    });
    expectFormulaOnAnyBytes(&blendMultiplySpan, [](uint8_t* b, const uint8_t* s) {
        uint32_t as = s[3], ab = b[3];
        for (int c = 0; c < 3; ++c)
            b[c] = clamped(rounded255(s[c] * b[c] + s[c] * (255 - ab) + b[c] * (255 - as)));
        b[3] = clamped(rounded255(255 * (as + ab) - as * ab));
    });
    // The compositor's multiply, for valid sources over any backdrop, in
    // place and from a backdrop elsewhere.
    auto validSource = [](const uint8_t* s, size_t n) {
        std::vector<uint8_t> valid(s, s + n * 4);
        for (size_t i = 0; i < valid.size(); i += 4)
            for (int c = 0; c < 3; ++c)
                valid[i + c] = std::min(valid[i + c], valid[i + 3]);
        return valid;
    };
    auto multiplyFormula = [&](uint8_t* b, const uint8_t* s) {
        std::vector<uint8_t> v = validSource(s, 1);
        uint32_t as = v[3], ab = b[3];
        for (int c = 0; c < 3; ++c)
            b[c] = clamped(rounded255(v[c] * b[c] + v[c] * (255 - ab) + b[c] * (255 - as)));
        b[3] = clamped(rounded255(255 * (as + ab) - as * ab));
    };
    expectFormulaOnAnyBytes([&](uint8_t* dst, const uint8_t* src,
                                size_t n) { blendMultiplyOntoSpan(dst, dst, validSource(src, n).data(), n); },
                            multiplyFormula);
    expectFormulaOnAnyBytes(
        [&](uint8_t* dst, const uint8_t* src, size_t n) {
            std::vector<uint8_t> below(dst, dst + n * 4);
            std::fill(dst, dst + n * 4, 0x5A);
            blendMultiplyOntoSpan(dst, below.data(), validSource(src, n).data(), n);
        },
        multiplyFormula);
    // The in-place conversions read only the destination.
    auto inPlace = [](bool (*f)(uint8_t*, size_t)) {
        return [f](uint8_t* px, const uint8_t*, size_t n) {
            std::vector<uint8_t> copy(px, px + n * 4);
            bool opaque = true;
            for (size_t i = 3; i < copy.size(); i += 4)
                opaque = opaque && copy[i] == 255;
            EXPECT_EQ(f(px, n), opaque);
        };
    };
    expectFormulaOnAnyBytes(inPlace(&clampToAlphaSpan), [](uint8_t* b, const uint8_t*) {
        for (int c = 0; c < 3; ++c)
            b[c] = std::min(b[c], b[3]);
    });
    expectFormulaOnAnyBytes(inPlace(&premultiplySpan), [](uint8_t* b, const uint8_t*) {
        for (int c = 0; c < 3; ++c)
            b[c] = static_cast<uint8_t>(rounded255(b[c] * uint32_t(b[3])));
    });
}

TEST(Blend, PathsCanBeChosen)
{
    std::vector<CABlendPath_np> paths = CABlendAvailablePaths_np();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), CABlendPath_np::scalar);
    CABlendPath_np before = CABlendActivePath_np();
    for (CABlendPath_np path : paths) {
        EXPECT_TRUE(CABlendUsePath_np(path));
        EXPECT_EQ(CABlendActivePath_np(), path);
    }
    EXPECT_TRUE(CABlendUsePath_np(before));
}

} // namespace
