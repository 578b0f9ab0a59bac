// HomeScreen: what the screen shows when no app is in front. The installed
// apps in rows of four, each an icon square in a colour of its own (from its
// bundle identifier, so it stays the same from boot to boot) with its
// display name under it, on the home screen's dark background. Apps past
// the last row that fits are left off, and so is the drawing panel, which is
// the system's and opened only by the action.
//
// Places are in points; the picture is drawn at the screen's scale.
#pragma once

#include "AppInfo.h"
#include "Bitmap.h"
#include "ScreenConfig.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simdev {

struct HomeIcon {
    std::string bundleIdentifier;
    // The display name, else the executable's name.
    std::string label;
    bool operator==(const HomeIcon&) const = default;
};

// An icon's square in points: its top left corner and its side. The label
// is centred under it, within `labelHeight` points.
struct HomeIconPlace {
    double x = 0, y = 0, side = 0, labelHeight = 0;
};

inline constexpr std::array<uint8_t, 3> HomeBackground = { 24, 26, 34 };

// Where the icon at `index` (0 is the first, top left) goes.
HomeIconPlace homeIconPlace(const ScreenConfig& screen, size_t index);
// Whether an icon at `index` fits on the screen.
bool homeIconFits(const ScreenConfig& screen, size_t index);
// The icon's colour, red, green and blue.
std::array<uint8_t, 3> homeIconColour(const std::string& bundleIdentifier);
// The icon of `count` whose square or label holds the point (x, y), in
// points; nullopt between icons.
std::optional<size_t> homeIconAt(const ScreenConfig& screen, size_t count, double x, double y);
// One icon an app but the panel, in the apps' order.
std::vector<HomeIcon> homeIconsOf(const std::vector<AppInfo>& apps);

Bitmap renderHomeScreen(const ScreenConfig& screen, const std::vector<HomeIcon>& icons);

} // namespace simdev
