// The compositor's span blends, against the exact rounding of their
// formulas: every colour pair under a spread of alpha pairs, and every
// alpha pair. The window-level tests allow one step either way; these do
// not, so a blend that truncates instead of rounding fails here.
#include <QuartzCore/CABlend.h>

#include <gtest/gtest.h>

#include <cstdint>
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
                    ADD_FAILURE() << "source (" << int(s[c]) << ", alpha " << int(s[3]) << ") over ("
                                  << int(b[c]) << ", alpha " << int(b[3]) << ") channel " << c << " gave "
                                  << int(out[i + c]) << ", expected " << want;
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

} // namespace
