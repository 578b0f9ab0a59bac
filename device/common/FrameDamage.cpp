/*
 * Keeps the changed parts of a frame as a short list of rectangles, and turns that list into text
 * and back. Merging another damage and parsing text both feed rectangles one at a time through the
 * single-rectangle add, which drops what is already covered and keeps the list short. Once the
 * whole-screen flag is set it outranks the list, and later adds change nothing.
 */
#include "FrameDamage.h"

#include <QuartzCore/CARenderer.h>

#include <algorithm>
#include <charconv>

namespace simdev {

namespace {

bool contains(const FrameRect& outer, const FrameRect& inner)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width
        && inner.y + inner.height <= outer.y + outer.height;
}

// The smallest rectangle around both, worked out from corners: 0,0,10,10 and 20,5,10,10 give
// 0,0,30,15, including pixels that neither held.
FrameRect bounds(const FrameRect& a, const FrameRect& b)
{
    uint32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    uint32_t x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return { x0, y0, x1 - x0, y1 - y0 };
}

} // namespace

void FrameDamage::add(const FrameRect& rect)
{
    if (all || rect.width == 0 || rect.height == 0)
        return;
    for (const FrameRect& r : rects)
        if (contains(r, rect))
            return;
    // Rectangles the new one covers go before it is pushed, so it cannot erase itself and
    // redundant ones do not count towards the limit.
    std::erase_if(rects, [&](const FrameRect& r) { return contains(rect, r); });
    rects.push_back(rect);
    if (rects.size() > FrameDamageRectsMost) {
        // This local hides the member flag of the same name: the damage becomes one bounding
        // rectangle, not the whole screen.
        FrameRect all = rects.front();
        for (const FrameRect& r : rects)
            all = bounds(all, r);
        rects.assign(1, all);
    }
}

void FrameDamage::add(const FrameDamage& other)
{
    if (other.all) {
        all = true;
        rects.clear();
        return;
    }
    for (const FrameRect& r : other.rects)
        add(r);
}

std::vector<FrameRect> FrameDamage::within(uint32_t width, uint32_t height) const
{
    if (all)
        return width > 0 && height > 0 ? std::vector<FrameRect> { { 0, 0, width, height } } : std::vector<FrameRect> {};
    std::vector<FrameRect> cut;
    for (const FrameRect& r : rects) {
        if (r.x >= width || r.y >= height)
            continue;
        // The check above keeps these subtractions from wrapping. On a screen 100 wide, x 90 with
        // width 20 is cut to 10.
        cut.push_back({ r.x, r.y, std::min(r.width, width - r.x), std::min(r.height, height - r.y) });
    }
    return cut;
}

std::string formatDamage(const FrameDamage& damage)
{
    if (damage.all)
        return "all";
    std::string text;
    for (const FrameRect& r : damage.rects) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(r.x) + ',' + std::to_string(r.y) + ',' + std::to_string(r.width) + ','
            + std::to_string(r.height);
    }
    return text;
}

std::optional<FrameDamage> parseDamage(std::string_view text)
{
    if (text == "all")
        return FrameDamage::whole();
    // Empty text skips the loop and gives an empty damage, not a failure.
    FrameDamage damage;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at < end) {
        uint32_t v[4] = {};
        for (int i = 0; i < 4; ++i) {
            // from_chars takes no sign or leading space for an unsigned number, so "-1" and
            // doubled spaces are refused.
            auto [next, failure] = std::from_chars(at, end, v[i]);
            if (failure != std::errc() || v[i] > CAPixelBufferMaxSide_np)
                return std::nullopt;
            at = next;
            char separator = i < 3 ? ',' : ' ';
            if (at < end && *at != separator)
                return std::nullopt;
            if (i < 3 && at == end)
                return std::nullopt;
            if (at < end)
                ++at;
        }
        // Each number passed the limit alone; this checks the far corner, which contains and
        // bounds also compute.
        if (v[0] + v[2] > CAPixelBufferMaxSide_np || v[1] + v[3] > CAPixelBufferMaxSide_np)
            return std::nullopt;
        damage.add(FrameRect { v[0], v[1], v[2], v[3] });
    }
    return damage;
}

} // namespace simdev
