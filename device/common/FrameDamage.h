// FrameDamage: where one frame of a screen differs from an earlier one, as
// a few rectangles of pixels, and its text form in the device's messages:
// "all" for the whole screen, else one "X,Y,W,H" word per rectangle joined
// by spaces ("" when nothing changed).
//
// An app tells SpringBoard what each committed frame changed, SpringBoard
// tells whoever waits for the screen what changed since the frame it last
// saw, and the live page's server reads and sends just that.
#pragma once

#include "FrameBuffer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simdev {

// Past this many rectangles the damage is kept as the one that bounds them.
inline constexpr size_t FrameDamageRectsMost = 16;

struct FrameDamage {
    // The whole screen, whatever `rects` holds.
    bool all = false;
    std::vector<FrameRect> rects;

    static FrameDamage whole() { return FrameDamage { true, {} }; }
    bool empty() const { return !all && rects.empty(); }
    // Adds a rectangle (an empty one adds nothing) or another damage.
    void add(const FrameRect& rect);
    void add(const FrameDamage& other);
    // The rectangles cut to a width × height screen, the whole screen for
    // `all`; none that is empty.
    std::vector<FrameRect> within(uint32_t width, uint32_t height) const;
};

std::string formatDamage(const FrameDamage& damage);
// nullopt for text that is not a damage, or one with a side or corner past
// the largest picture the platform makes.
std::optional<FrameDamage> parseDamage(std::string_view text);

} // namespace simdev
