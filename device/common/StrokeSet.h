// StrokeSet: what the drawing panel draws, in screen points: polylines with
// a width and a colour, drawn round-capped and round-joined with cairo on
// white.
//
// A strokes file is a property list in XML (or binary) form: a dictionary
// whose "strokes" array holds one dictionary a stroke, with "points" (an
// array of [x, y] arrays of numbers, in points from the top left), and
// optionally "width" (points, above 0 and at most 1000; 12 when left out)
// and "color" ("#rrggbb"; black when left out). examples/strokes.plist is
// one, and README shows it. A file holds at most MaxStrokes strokes and
// stays within the property-list limits (NSPropertyList.h); the error of
// a file over a limit names the limit.
#pragma once

#include "Bitmap.h"

#include <CoreFoundation/CFError_np.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simdev {

class Plist;

// The most strokes a strokes file holds.
inline constexpr size_t MaxStrokes = 10000;

struct StrokePoint {
    double x = 0;
    double y = 0;
};

struct Stroke {
    std::vector<StrokePoint> points;
    double width = 12;
    uint8_t red = 0, green = 0, blue = 0;
};

struct StrokeSet {
    std::vector<Stroke> strokes;

    // The built-in drawing for a screen of the given size in points: a blue
    // zigzag across the upper half and a red ring below it.
    static StrokeSet sample(double widthPoints, double heightPoints);
    // A point in the middle of the sample's first stroke, and one that no
    // stroke comes near.
    static StrokePoint sampleInkPoint(double widthPoints, double heightPoints);
    static StrokePoint sampleBlankPoint(double widthPoints, double heightPoints);

    // An error for a file that is not a strokes file (noSuchFile() when it
    // does not exist).
    static CFExpected_np<StrokeSet> read(const std::string& path);
    // The same for a file's bytes in memory; `name` opens each error.
    static CFExpected_np<StrokeSet> parse(const std::string& bytes, const std::string& name);

    // The strokes on opaque white, `pixelsPerPoint` pixels to a point.
    Bitmap render(uint32_t pixelWidth, uint32_t pixelHeight, double pixelsPerPoint) const;

private:
    static CFExpected_np<StrokeSet> fromPlist(const Plist& plist, const std::string& path);
};

} // namespace simdev
