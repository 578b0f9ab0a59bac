// DrawingCanvas: the drawing a person makes in the panel, in the drawing's
// own pixels (white under everything, opaque), with undo and redo.
//
// A stroke is drawn with cairo as the pointer moves: round caps and joins,
// smoothed through the midpoints of its points (each piece a curve from
// one midpoint to the next, bent by the point between), so a drawn stroke
// and the same stroke redrawn after an undo give the same pixels. The
// eraser is a stroke in the drawing's white, which the multiply leaves
// unchanged. Clear is a step of its own that undo takes back.
//
// Invariants: the surface is the base drawing with the first `applied_`
// steps on it, plus the stroke being drawn; steps past `applied_` are what
// redo brings back, and a new stroke or clear drops them.
#pragma once

#include "Bitmap.h"
#include "StrokeSet.h"

#include <cstdint>
#include <optional>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace simdev {

class DrawingCanvas {
public:
    // A canvas of `width` x `height` pixels, `pixelsPerPoint` to a point,
    // starting from `base` when it has exactly that size (else white).
    DrawingCanvas(uint32_t width, uint32_t height, double pixelsPerPoint, const std::optional<Bitmap>& base);
    ~DrawingCanvas();
    DrawingCanvas(const DrawingCanvas&) = delete;
    DrawingCanvas& operator=(const DrawingCanvas&) = delete;

    // Points are in screen points; the colour and width those of the pen.
    void beginStroke(StrokePoint point, uint8_t red, uint8_t green, uint8_t blue, double widthPoints);
    void extendStroke(StrokePoint point);
    void endStroke();
    bool drawing() const { return current_.has_value(); }

    void clear();
    bool canUndo() const { return applied_ > 0; }
    bool canRedo() const { return applied_ < steps_.size(); }
    void undo();
    void redo();

    uint32_t width() const;
    uint32_t height() const;
    // The drawing as it is now, straight RGBA.
    Bitmap bitmap() const;
    // The same pixels as bitmap()'s, which are also the premultiplied RGBA
    // an image takes (the drawing is opaque): kept from call to call and
    // brought up to date only where the drawing changed since, so a stroke
    // step costs its own few pixels rather than the whole drawing's.
    const std::vector<uint8_t>& pixels();

    // Where the drawing changed since the last call, in points.
    struct Change {
        bool any = false;
        // Anywhere, whatever the rectangle says.
        bool whole = false;
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    Change takeChange();

private:
    struct Step {
        bool clear = false;
        Stroke stroke;
    };
    // The piece of `stroke` that its point `index` adds; `last` closes the
    // stroke at its final point.
    void drawPiece(const Stroke& stroke, size_t index, bool last);
    void redrawAll();
    // Both records of change take in a piece within `pen` of `q`.
    void extendChange(StrokePoint q, double pen);

    double scale_;
    cairo_surface_t* surface_ = nullptr;
    std::vector<uint8_t> base_;
    std::vector<Step> steps_;
    size_t applied_ = 0;
    std::optional<Stroke> current_;
    Change change_;
    // Where pixels_ is behind the surface.
    Change stale_;
    std::vector<uint8_t> pixels_;
};

} // namespace simdev
