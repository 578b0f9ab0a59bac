/*
 * Strokes are painted onto a cairo surface piece by piece as points arrive, and finished strokes
 * and clears are kept as a list of steps. Undo, redo and clear change that list or the count of
 * applied steps, then rebuild the surface by copying the base pixels and replaying the steps
 * through the same drawing routine. Each piece or rebuild also widens two records of change: one
 * is handed to the caller, the other tells which part of the cached RGBA copy to refresh.
 */
#include "DrawingCanvas.h"

#include "CairoBitmap.h"

#include <algorithm>
#include <cairo.h>

#include <cmath>
#include <cstring>

namespace simdev {

namespace {

StrokePoint midpoint(StrokePoint a, StrokePoint b) { return { (a.x + b.x) / 2, (a.y + b.y) / 2 }; }

// A quadratic piece from `from` to `to` bent by `control`, as cairo's cubic.
void quadraticTo(cairo_t* cr, StrokePoint from, StrokePoint control, StrokePoint to)
{
    // A cubic matches a quadratic when its two controls lie two thirds of the way from each end to
    // the quadratic's control: ends 0 and 6 with control 3 give 2 and 4.
    cairo_curve_to(cr, from.x + 2.0 / 3 * (control.x - from.x), from.y + 2.0 / 3 * (control.y - from.y),
                   to.x + 2.0 / 3 * (control.x - to.x), to.y + 2.0 / 3 * (control.y - to.y), to.x, to.y);
}

} // namespace

DrawingCanvas::DrawingCanvas(uint32_t width, uint32_t height, double pixelsPerPoint, const std::optional<Bitmap>& base)
    : scale_(pixelsPerPoint)
{
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(height));
    int stride = cairo_image_surface_get_stride(surface_);
    // Kept in the surface's own stride, so redrawAll can copy it over in one block; 0xff bytes
    // make it white.
    base_.assign(size_t(stride) * height, 0xff);
    if (base && base->width == width && base->height == height) {
        // Over white, so a drawing with transparency turns opaque as the
        // multiply sees it.
        for (uint32_t y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(base_.data() + size_t(y) * stride);
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* p = base->pixelAt(x, y);
                uint32_t a = p[3];
                // Blends over white, rounded to nearest: black at alpha 128 gives (0 + 255 * 127 +
                // 127) / 255 = 127, and alpha 255 leaves the colour as it was.
                auto over = [a](uint32_t c) { return (c * a + 255 * (255 - a) + 127) / 255; };
                row[x] = over(p[0]) << 16 | over(p[1]) << 8 | over(p[2]);
            }
        }
    }
    redrawAll();
}

DrawingCanvas::~DrawingCanvas() { cairo_surface_destroy(surface_); }

void DrawingCanvas::beginStroke(StrokePoint point, uint8_t red, uint8_t green, uint8_t blue, double widthPoints)
{
    // A stroke still open becomes a finished step first, so it is not lost when current_ is
    // replaced.
    if (current_)
        endStroke();
    current_ = Stroke { { point }, widthPoints, red, green, blue };
    drawPiece(*current_, 0, false);
}

void DrawingCanvas::extendStroke(StrokePoint point)
{
    if (!current_)
        return;
    const StrokePoint& previous = current_->points.back();
    // A repeated point adds no piece.
    if (previous.x == point.x && previous.y == point.y)
        return;
    current_->points.push_back(point);
    drawPiece(*current_, current_->points.size() - 1, false);
}

void DrawingCanvas::endStroke()
{
    if (!current_)
        return;
    // The closing piece must be drawn before the stroke is moved into steps_.
    drawPiece(*current_, current_->points.size() - 1, true);
    steps_.resize(applied_);
    steps_.push_back({ false, std::move(*current_) });
    applied_ = steps_.size();
    current_.reset();
}

void DrawingCanvas::clear()
{
    if (current_)
        endStroke();
    steps_.resize(applied_);
    steps_.push_back({ true, {} });
    applied_ = steps_.size();
    redrawAll();
}

void DrawingCanvas::undo()
{
    // An open stroke becomes the newest step, so it is the one this undo takes off.
    if (current_)
        endStroke();
    if (!canUndo())
        return;
    // The step stays in steps_ for redo; only the count moves.
    --applied_;
    redrawAll();
}

void DrawingCanvas::redo()
{
    if (!canRedo())
        return;
    ++applied_;
    redrawAll();
}

// Draws one piece on its own. For points (0,0), (4,0), (4,4): index 0 is a dot, index 1 a line to
// (2,0), index 2 a curve from there to (4,2) bent by (4,0), and the closing call a line from (4,2)
// to (4,4).
void DrawingCanvas::drawPiece(const Stroke& stroke, size_t index, bool last)
{
    const std::vector<StrokePoint>& p = stroke.points;
    cairo_t* cr = cairo_create(surface_);
    cairo_scale(cr, scale_, scale_);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, stroke.width);
    cairo_set_source_rgb(cr, stroke.red / 255.0, stroke.green / 255.0, stroke.blue / 255.0);
    if (last) {
        // From the last midpoint to the end itself.
        if (p.size() < 2) {
            // A single point already has its dot, and p.size() - 2 would wrap around.
            cairo_destroy(cr);
            return;
        }
        StrokePoint from = midpoint(p[p.size() - 2], p[p.size() - 1]);
        cairo_move_to(cr, from.x, from.y);
        cairo_line_to(cr, p.back().x, p.back().y);
    } else if (index == 0) {
        // A dot, so a tap leaves a mark.
        cairo_move_to(cr, p[0].x, p[0].y);
        // A line of no length shows only because the caps are round.
        cairo_line_to(cr, p[0].x, p[0].y);
    } else if (index == 1) {
        StrokePoint to = midpoint(p[0], p[1]);
        cairo_move_to(cr, p[0].x, p[0].y);
        cairo_line_to(cr, to.x, to.y);
    } else {
        StrokePoint from = midpoint(p[index - 2], p[index - 1]);
        StrokePoint to = midpoint(p[index - 1], p[index]);
        cairo_move_to(cr, from.x, from.y);
        quadraticTo(cr, from, p[index - 1], to);
    }
    // A piece stays within its points (a curve within the hull of the
    // three that make it), out by half the width and a pixel of smoothing.
    double pen = stroke.width / 2 + 1 / scale_;
    // Index 5 takes in points 3 to 5, the closing piece the final two.
    size_t first = last ? p.size() - 2 : index < 2 ? 0 : index - 2;
    for (size_t i = first; i < p.size() && i <= (last ? p.size() - 1 : index); ++i)
        extendChange(p[i], pen);
    cairo_stroke(cr);
    cairo_destroy(cr);
}

// Two records are kept because they are emptied at different times: change_ by takeChange, stale_
// by pixels.
void DrawingCanvas::extendChange(StrokePoint q, double pen)
{
    for (Change* change : { &change_, &stale_ }) {
        // The first point seeds the rectangle; starting from the zeros would stretch it to the
        // origin.
        if (!change->any) {
            change->any = true;
            change->x0 = change->x1 = q.x;
            change->y0 = change->y1 = q.y;
        }
        change->x0 = std::min(change->x0, q.x - pen);
        change->y0 = std::min(change->y0, q.y - pen);
        change->x1 = std::max(change->x1, q.x + pen);
        change->y1 = std::max(change->y1, q.y + pen);
    }
}

void DrawingCanvas::redrawAll()
{
    change_.any = change_.whole = true;
    stale_.any = stale_.whole = true;
    // Cairo needs a flush before its pixels are written directly, and to be told afterwards that
    // they changed.
    cairo_surface_flush(surface_);
    std::memcpy(cairo_image_surface_get_data(surface_), base_.data(), base_.size());
    cairo_surface_mark_dirty(surface_);
    for (size_t i = 0; i < applied_; ++i) {
        const Step& step = steps_[i];
        if (step.clear) {
            cairo_t* cr = cairo_create(surface_);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            cairo_destroy(cr);
            continue;
        }
        // The same pieces in the same order as when drawn live, since smoothed edges that overlap
        // depend on how the stroke was split.
        for (size_t k = 0; k < step.stroke.points.size(); ++k)
            drawPiece(step.stroke, k, false);
        drawPiece(step.stroke, step.stroke.points.size() - 1, true);
    }
}

uint32_t DrawingCanvas::width() const { return static_cast<uint32_t>(cairo_image_surface_get_width(surface_)); }

uint32_t DrawingCanvas::height() const { return static_cast<uint32_t>(cairo_image_surface_get_height(surface_)); }

Bitmap DrawingCanvas::bitmap() const { return bitmapFromSurface(surface_); }

const std::vector<uint8_t>& DrawingCanvas::pixels()
{
    // With a failed surface the old copy is returned and stale_ is kept.
    if (!stale_.any || cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS)
        return pixels_;
    uint32_t w = width(), h = height();
    uint32_t x0 = 0, y0 = 0, x1 = w, y1 = h;
    if (stale_.whole || pixels_.size() != size_t(w) * h * 4) {
        pixels_.resize(size_t(w) * h * 4);
    } else {
        // Out to whole pixels: a piece touches no pixel outside its points'
        // rectangle.
        auto pixel = [](double at, uint32_t most) { return static_cast<uint32_t>(std::clamp(at, 0.0, double(most))); };
        // At scale 2, a dot at x = 10 with width 4 has pen 2.5, so 7.5 to 12.5 points becomes
        // pixels 15 to 25; the clamp keeps strokes that run off the edge inside the buffer.
        x0 = pixel(std::floor(stale_.x0 * scale_), w);
        y0 = pixel(std::floor(stale_.y0 * scale_), h);
        x1 = pixel(std::ceil(stale_.x1 * scale_), w);
        y1 = pixel(std::ceil(stale_.y1 * scale_), h);
    }
    // Cleared only once the rectangle has been worked out from it.
    stale_ = Change();
    copySurfaceRect(surface_, pixels_.data(), x0, y0, x1, y1);
    return pixels_;
}

DrawingCanvas::Change DrawingCanvas::takeChange()
{
    Change taken = change_;
    change_ = Change();
    return taken;
}

} // namespace simdev
