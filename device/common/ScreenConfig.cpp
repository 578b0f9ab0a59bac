/*
 * Derives pixel sizes from the screen's point size and scale, parses a size given as text, and
 * keeps the three values in a property list. Reading starts from the struct's defaults and
 * replaces each value whose key holds a number, so a missing file yields 375 x 667 at scale 2.
 */
#include "ScreenConfig.h"

#include "Plist.h"

#include <cmath>
#include <cstdio>

namespace simdev {

// Rounds up so that a fractional size is covered: 320.5 points at scale 1 need 321 pixels.
uint32_t ScreenConfig::pixelWidth() const { return static_cast<uint32_t>(std::ceil(widthPoints * scale)); }
uint32_t ScreenConfig::pixelHeight() const { return static_cast<uint32_t>(std::ceil(heightPoints * scale)); }

std::optional<ScreenConfig> ScreenConfig::withPoints(const std::string& text, double scale)
{
    unsigned w = 0, h = 0;
    char tail = 0;
    // Exactly two conversions must succeed: "375x667" gives 2, but "375x667a" also fills tail,
    // gives 3 and is refused.
    if (std::sscanf(text.c_str(), "%ux%u%c", &w, &h, &tail) != 2 || w < 16 || h < 16 || w > 4096 || h > 4096)
        return std::nullopt;
    return ScreenConfig { double(w), double(h), scale };
}

ScreenConfig ScreenConfig::read(const std::string& path)
{
    ScreenConfig config;
    Plist plist = Plist::readFile(path);
    if (auto w = plistNumber(plistItem(plist.get(), "widthPoints")))
        config.widthPoints = *w;
    if (auto h = plistNumber(plistItem(plist.get(), "heightPoints")))
        config.heightPoints = *h;
    if (auto s = plistNumber(plistItem(plist.get(), "scale")))
        config.scale = *s;
    return config;
}

CFExpected_np<> ScreenConfig::write(const std::string& path) const
{
    Plist plist = Plist::dictionary();
    plist.setReal("widthPoints", widthPoints);
    plist.setReal("heightPoints", heightPoints);
    plist.setReal("scale", scale);
    return plist.writeFile(path);
}

} // namespace simdev
