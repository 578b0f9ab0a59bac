/*
 * Lays the apps out as a grid of icons, draws it, and finds the icon under a point. Drawing, hit
 * testing and the fit check all take their geometry from homeIconPlace, so a change there moves
 * the picture and the touch areas together. An icon is known by its index in the list, so
 * homeIconAt needs the size of the same list that was drawn.
 */
#include "HomeScreen.h"

#include "CairoBitmap.h"

#include <InkwispConstants.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace simdev {

namespace {

constexpr size_t Columns = 4;
// In points, like the two below. Rows repeat every side + 24 + 18, which is 102 for a 60-point
// icon.
constexpr double Top = 56;
constexpr double LabelHeight = 24;
constexpr double RowGap = 18;

void roundedSquare(cairo_t* cr, double x, double y, double side)
{
    double r = side * 0.22;
    constexpr double quarter = std::numbers::pi / 2;
    // A fresh sub-path keeps cairo from drawing a line from an earlier current point to the first
    // arc. Cairo then joins the four arcs with the straight edges, clockwise from the top right
    // corner.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + side - r, y + r, r, -quarter, 0);
    cairo_arc(cr, x + side - r, y + side - r, r, 0, quarter);
    cairo_arc(cr, x + r, y + side - r, r, quarter, 2 * quarter);
    cairo_arc(cr, x + r, y + r, r, 2 * quarter, 3 * quarter);
    cairo_close_path(cr);
}

// The label, shortened with an ellipsis until it fits `width`.
std::string fitted(cairo_t* cr, std::string text, double width)
{
    // Measured with the context's current font, so the face and size must be set before this is
    // called.
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    if (extents.x_advance <= width)
        return text;
    while (!text.empty()) {
        // Whole UTF-8 characters only.
        do
            text.pop_back();
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xc0) == 0x80);
        std::string candidate = text + "\u2026";
        cairo_text_extents(cr, candidate.c_str(), &extents);
        if (extents.x_advance <= width)
            return candidate;
    }
    // Reached when not even the ellipsis alone fits; the label is then empty.
    return text;
}

} // namespace

// On a screen 320 points wide the pitch is 80 and the side 56. Index 5 is then column 1, row 1, at
// x = 80 + 12 = 92 and y = 56 + 98 = 154.
HomeIconPlace homeIconPlace(const ScreenConfig& screen, size_t index)
{
    double pitch = screen.widthPoints / Columns;
    double side = std::min(60.0, pitch * 0.7);
    size_t column = index % Columns, row = index / Columns;
    return { double(column) * pitch + (pitch - side) / 2, Top + double(row) * (side + LabelHeight + RowGap), side,
             LabelHeight };
}

// Depends only on the row. Once one index does not fit no later one does, which lets the loops
// over icons stop at the first failure.
bool homeIconFits(const ScreenConfig& screen, size_t index)
{
    HomeIconPlace place = homeIconPlace(screen, index);
    return place.y + place.side + place.labelHeight <= screen.heightPoints;
}

std::optional<size_t> homeIconAt(const ScreenConfig& screen, size_t count, double x, double y)
{
    for (size_t i = 0; i < count && homeIconFits(screen, i); ++i) {
        HomeIconPlace place = homeIconPlace(screen, i);
        // The far edges are exclusive. The label counts only across the square's width, though its
        // text may reach further to each side.
        if (x >= place.x && x < place.x + place.side && y >= place.y && y < place.y + place.side + place.labelHeight)
            return i;
    }
    return std::nullopt;
}

std::array<uint8_t, 3> homeIconColour(const std::string& bundleIdentifier)
{
    // Mixes byte by byte, xor then multiply, as FNV-1a does; the unsigned wrap is intended.
    // Changing it recolours the icons. A low byte of 200 gives red 70 + 200 % 160 = 110.
    uint32_t hash = 2166136261u;
    for (unsigned char c : bundleIdentifier) {
        hash ^= c;
        hash *= 16777619u;
    }
    // Each channel between 70 and 229: clear of the background and of the
    // white labels.
    return { static_cast<uint8_t>(70 + (hash & 0xff) % 160), static_cast<uint8_t>(70 + ((hash >> 8) & 0xff) % 160),
             static_cast<uint8_t>(70 + ((hash >> 16) & 0xff) % 160) };
}

std::vector<HomeIcon> homeIconsOf(const std::vector<AppInfo>& apps)
{
    std::vector<HomeIcon> icons;
    // The panel is left out before positions are given, so it leaves no gap in the grid.
    for (const AppInfo& app : apps)
        if (app.bundleIdentifier != inkwisppanelid)
            icons.push_back({ app.bundleIdentifier, app.label() });
    return icons;
}

Bitmap renderHomeScreen(const ScreenConfig& screen, const std::vector<HomeIcon>& icons)
{
    Bitmap background = Bitmap::filled(screen.pixelWidth(), screen.pixelHeight(), HomeBackground[0], HomeBackground[1],
                                       HomeBackground[2]);
    auto picture = drawWithCairo(background, [&](cairo_t* cr) {
        // From here on coordinates and the font size are in points, as homeIconPlace gives them.
        cairo_scale(cr, screen.scale, screen.scale);
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 11);
        // Four points less than a column, so neighbouring labels do not touch.
        double labelWidth = screen.widthPoints / Columns - 4;
        for (size_t i = 0; i < icons.size() && homeIconFits(screen, i); ++i) {
            HomeIconPlace place = homeIconPlace(screen, i);
            auto colour = homeIconColour(icons[i].bundleIdentifier);
            cairo_set_source_rgb(cr, colour[0] / 255.0, colour[1] / 255.0, colour[2] / 255.0);
            roundedSquare(cr, place.x, place.y, place.side);
            cairo_fill(cr);

            std::string label = fitted(cr, icons[i].label, labelWidth);
            cairo_text_extents_t extents;
            cairo_text_extents(cr, label.c_str(), &extents);
            cairo_set_source_rgb(cr, 1, 1, 1);
            // Centres the text under the square by its advance; the baseline lies 16 points down,
            // inside the 24-point label area.
            cairo_move_to(cr, place.x + place.side / 2 - extents.x_advance / 2, place.y + place.side + 16);
            cairo_show_text(cr, label.c_str());
        }
    });
    // If the drawing fails, the plain background is returned.
    return std::move(picture).value_or(background);
}

} // namespace simdev
