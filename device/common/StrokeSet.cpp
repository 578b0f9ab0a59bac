/*
 * Builds sets of strokes, either from fixed proportions of a screen or from a property list, and
 * paints them with cairo. The file and memory readers differ only in how they get a Plist; both
 * hand it to fromPlist, which stops at the first bad entry and returns an error instead of a
 * partial set. It also refuses strokes without points, which render relies on because it starts
 * each path at the first point.
 */
#include "StrokeSet.h"

#include "CairoBitmap.h"
#include "Plist.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include <cairo.h>

namespace simdev {

namespace {

// Points need no limit of their own: each is an array of two numbers, so
// the property-list object limit (NSPropertyList.h) holds them to a few
// tens of thousands.

bool parseColor(const std::string& text, Stroke& stroke)
{
    unsigned r, g, b;
    char tail;
    // %2x also accepts a single digit, so "#12345" would scan as three values; the length test
    // refuses it. "#1e3caa" gives 30, 60, 170.
    if (text.size() != 7 || std::sscanf(text.c_str(), "#%2x%2x%2x%c", &r, &g, &b, &tail) != 3)
        return false;
    stroke.red = static_cast<uint8_t>(r);
    stroke.green = static_cast<uint8_t>(g);
    stroke.blue = static_cast<uint8_t>(b);
    return true;
}

} // namespace

StrokeSet StrokeSet::sample(double w, double h)
{
    StrokeSet set;
    Stroke zigzag;
    zigzag.width = 14;
    zigzag.red = 30, zigzag.green = 60, zigzag.blue = 170;
    // The first two points fix sampleInkPoint, so they must change together.
    zigzag.points = { { 0.15 * w, 0.30 * h }, { 0.40 * w, 0.42 * h }, { 0.60 * w, 0.30 * h }, { 0.85 * w, 0.42 * h } };
    set.strokes.push_back(zigzag);

    Stroke ring;
    ring.width = 10;
    ring.red = 200, ring.green = 40, ring.blue = 60;
    // Runs to 48 inclusive, so the 49th point falls back on the first and the ring closes.
    for (int i = 0; i <= 48; ++i) {
        double a = 2 * std::numbers::pi * i / 48;
        // Both radii use w, which keeps the ring a circle on a tall screen. At 375 x 667 it has
        // radius 75 around (187.5, 426.88).
        ring.points.push_back({ 0.5 * w + 0.2 * w * std::cos(a), 0.64 * h + 0.2 * w * std::sin(a) });
    }
    set.strokes.push_back(ring);
    return set;
}

// Halfway along the zigzag's first segment: (0.15 + 0.40) / 2 = 0.275 and (0.30 + 0.42) / 2 =
// 0.36.
StrokePoint StrokeSet::sampleInkPoint(double w, double h) { return { 0.275 * w, 0.36 * h }; }

// At 375 x 667 this is about (30, 614), well below the ring, whose line is centred no lower than
// about y = 502.
StrokePoint StrokeSet::sampleBlankPoint(double w, double h) { return { 0.08 * w, 0.92 * h }; }

CFExpected_np<StrokeSet> StrokeSet::read(const std::string& path)
{
    CFExpected_np<Plist> plist = Plist::read(path);
    if (!plist)
        return CFFailure_np(plist.error());
    return fromPlist(*plist, path);
}

CFExpected_np<StrokeSet> StrokeSet::parse(const std::string& bytes, const std::string& name)
{
    CFExpected_np<Plist> plist = Plist::parse(bytes, name);
    if (!plist)
        return CFFailure_np(plist.error());
    return fromPlist(*plist, name);
}

CFExpected_np<StrokeSet> StrokeSet::fromPlist(const Plist& plist, const std::string& path)
{
    if (!plist.isDictionary())
        return CFFailure_np(path + " does not hold a dictionary at its root");
    plist_t strokes = plistItem(plist.get(), "strokes");
    if (!strokes || plist_get_node_type(strokes) != PLIST_ARRAY)
        return CFFailure_np(path + " has no \"strokes\" array");
    StrokeSet set;
    for (plist_t item : plistArray(strokes)) {
        // Tested before the entry is parsed, so exactly MaxStrokes entries pass and the next one
        // fails. The set's size plus one serves as the stroke's number, counted from 1, in the
        // errors below.
        if (set.strokes.size() >= MaxStrokes)
            return CFFailure_np(path + " has more than " + std::to_string(MaxStrokes) + " strokes");
        Stroke stroke;
        if (plist_get_node_type(item) != PLIST_DICT)
            return CFFailure_np(path + ": stroke " + std::to_string(set.strokes.size() + 1) + " is not a dictionary");
        if (plist_t width = plistItem(item, "width")) {
            auto value = plistNumber(width);
            // The finite test is needed for NaN, which would pass both comparisons. A missing
            // width keeps the default, but one of the wrong kind is an error.
            if (!value || !std::isfinite(*value) || *value <= 0 || *value > 1000)
                return CFFailure_np(path + ": stroke " + std::to_string(set.strokes.size() + 1) + " has a bad width");
            stroke.width = *value;
        }
        if (plist_t color = plistItem(item, "color")) {
            auto text = plistString(color);
            if (!text || !parseColor(*text, stroke))
                return CFFailure_np(path + ": stroke " + std::to_string(set.strokes.size() + 1)
                                    + " colour is not #rrggbb");
        }
        // Missing or non-array "points" yields an empty list here and ends in the "has no points"
        // error below.
        for (plist_t point : plistArray(plistItem(item, "points"))) {
            auto xy = plistArray(point);
            // The size is tested first, so a shorter array is never indexed and a longer one is
            // refused.
            std::optional<double> x = xy.size() == 2 ? plistNumber(xy[0]) : std::nullopt;
            std::optional<double> y = xy.size() == 2 ? plistNumber(xy[1]) : std::nullopt;
            if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y) || std::abs(*x) > 1e6 || std::abs(*y) > 1e6)
                return CFFailure_np(path + ": stroke " + std::to_string(set.strokes.size() + 1)
                                    + " has a point that is not (x, y)");
            stroke.points.push_back({ *x, *y });
        }
        if (stroke.points.empty())
            return CFFailure_np(path + ": stroke " + std::to_string(set.strokes.size() + 1) + " has no points");
        set.strokes.push_back(std::move(stroke));
    }
    return set;
}

Bitmap StrokeSet::render(uint32_t pixelWidth, uint32_t pixelHeight, double pixelsPerPoint) const
{
    Bitmap white = Bitmap::filled(pixelWidth, pixelHeight, 255, 255, 255);
    auto drawn = drawWithCairo(white, [&](cairo_t* cr) {
        // Scaling comes first, so coordinates and line widths are both given in points: a width of
        // 14 at 2 pixels per point paints 28 pixels.
        cairo_scale(cr, pixelsPerPoint, pixelsPerPoint);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        for (const Stroke& stroke : strokes) {
            cairo_set_source_rgb(cr, stroke.red / 255.0, stroke.green / 255.0, stroke.blue / 255.0);
            cairo_set_line_width(cr, stroke.width);
            // Needs at least one point in each stroke. fromPlist ensures this, but code that fills
            // strokes by hand must do so itself.
            cairo_move_to(cr, stroke.points[0].x, stroke.points[0].y);
            // A single point still leaves a round dot.
            if (stroke.points.size() == 1)
                cairo_line_to(cr, stroke.points[0].x, stroke.points[0].y);
            for (size_t i = 1; i < stroke.points.size(); ++i)
                cairo_line_to(cr, stroke.points[i].x, stroke.points[i].y);
            // Stroking also clears the path, so the next stroke starts afresh with its own colour
            // and width; later strokes cover earlier ones.
            cairo_stroke(cr);
        }
    });
    // If drawing yields no bitmap, the caller gets the plain white one and no error.
    return std::move(drawn).value_or(white);
}

} // namespace simdev
