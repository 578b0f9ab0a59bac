// Draws a layer tree into pixels. Everything happens in the target's pixel
// space; a Canvas is a window onto part of it (the whole target, or the
// scratch group of a multiply layer), so a group is drawn with the same
// code as the target.
#include <QuartzCore/CABlend.h>
#include <QuartzCore/CARenderer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

namespace {

constexpr double kMaxSide = 16384;

// Pixels [x0, x1) × [y0, y1) of the target's pixel space.
struct PixelRect {
    long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    PixelRect intersect(const PixelRect& o) const
    {
        return { std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1) };
    }
    PixelRect unite(const PixelRect& o) const
    {
        if (empty())
            return o;
        if (o.empty())
            return *this;
        return { std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1) };
    }
};

// Pixels of part of the target's pixel space, at `origin` in it.
struct Canvas {
    uint8_t* data;
    size_t stride; // bytes per row
    PixelRect area;
    uint8_t* at(long x, long y) const
    {
        return data + static_cast<size_t>(y - area.y0) * stride + static_cast<size_t>(x - area.x0) * 4;
    }
};

// The first pixel whose centre is at or after `edge` (in pixels), clamped
// to a range that keeps the arithmetic in bounds; NaN counts as 0.
long firstPixelAt(double edgeInPixels)
{
    double v = std::ceil(edgeInPixels - 0.5);
    if (!(v > -1.0)) // also NaN
        return -1;
    return v > kMaxSide + 1 ? static_cast<long>(kMaxSide + 1) : static_cast<long>(v);
}

PixelRect pixelsOf(CGRect r, double scale)
{
    return { firstPixelAt(r.origin.x * scale), firstPixelAt(r.origin.y * scale),
             firstPixelAt((r.origin.x + r.size.width) * scale), firstPixelAt((r.origin.y + r.size.height) * scale) };
}

// For each pixel in [p0, p1), the image column (or row) to sample when
// `extent` image pixels are spread over `span` points starting at `start`
// (points), repeating every `span` points when `tile` is set.
void sampleIndices(std::vector<size_t>& out, long p0, long p1, double scale, double start, double span, size_t extent,
                   bool tile)
{
    out.resize(static_cast<size_t>(p1 - p0));
    for (long p = p0; p < p1; ++p) {
        double local = (static_cast<double>(p) + 0.5) / scale - start;
        if (tile) {
            local = std::fmod(local, span);
            if (local < 0)
                local += span;
        }
        double v = std::floor(local / span * static_cast<double>(extent));
        size_t index = v < 0 ? 0 : static_cast<size_t>(std::min(v, static_cast<double>(extent - 1)));
        out[static_cast<size_t>(p - p0)] = index;
    }
}

// Group buffers of multiply layers, one per nesting depth, kept between
// frames so a frame does not allocate and fault in a full-window buffer.
// A deque, so growing it for a deeper group leaves outer ones in place.
thread_local std::deque<std::vector<uint8_t>> groupBuffers;

struct Renderer {
    double scale;
    // Reused between layers: one row of source pixels, and sample indices.
    std::vector<uint8_t> row;
    std::vector<size_t> cols, rows;
    size_t groupDepth = 0;

    void fillSolid(const Canvas& canvas, const PixelRect& r, const CGColor* color)
    {
        uint8_t px[4];
        color->premultipliedRGBA8(px);
        if (px[3] == 0)
            return;
        size_t n = static_cast<size_t>(r.x1 - r.x0);
        row.resize(n * 4);
        for (size_t i = 0; i < n; ++i)
            std::copy(px, px + 4, row.data() + i * 4);
        for (long y = r.y0; y < r.y1; ++y)
            blendOverSpan(canvas.at(r.x0, y), row.data(), n);
    }

    // Draws `image` over the pixels `r` with the sample indices in
    // cols/rows.
    void drawSampled(const Canvas& canvas, const PixelRect& r, const CGImage* image)
    {
        size_t n = static_cast<size_t>(r.x1 - r.x0);
        row.resize(n * 4);
        for (long y = r.y0; y < r.y1; ++y) {
            const uint8_t* src = image->pixelAt(0, rows[static_cast<size_t>(y - r.y0)]);
            for (size_t i = 0; i < n; ++i)
                std::copy(src + cols[i] * 4, src + cols[i] * 4 + 4, row.data() + i * 4);
            blendOverSpan(canvas.at(r.x0, y), row.data(), n);
        }
    }

    void drawImage(const Canvas& canvas, const PixelRect& r, CGRect frame, const CGImage* image, CGSize tile,
                   bool repeat)
    {
        sampleIndices(cols, r.x0, r.x1, scale, frame.origin.x, tile.width, image->width(), repeat);
        sampleIndices(rows, r.y0, r.y1, scale, frame.origin.y, tile.height, image->height(), repeat);
        drawSampled(canvas, r, image);
    }

    // The pixels the shown part of a subtree touches, `origin` being the
    // layer's top-left in points.
    PixelRect extent(const CALayer* layer, CGPoint origin) const
    {
        if (layer->isHidden())
            return {};
        CGRect frame { origin, layer->frame().size };
        PixelRect r = pixelsOf(frame, scale);
        if (!layer->backgroundColor() && !layer->contentsImage())
            r = {};
        for (const CALayer* sub : layer->sublayers()) {
            CGPoint o { origin.x + sub->frame().origin.x, origin.y + sub->frame().origin.y };
            r = r.unite(extent(sub, o));
        }
        return r;
    }

    void draw(const CALayer* layer, CGPoint origin, const Canvas& canvas)
    {
        if (layer->isHidden())
            return;
        const CAFilter* filter = layer->compositingFilter();
        if (filter && filter->isMultiply()) {
            drawMultiplyGroup(layer, origin, canvas);
            return;
        }
        drawContent(layer, origin, canvas);
    }

    void drawContent(const CALayer* layer, CGPoint origin, const Canvas& canvas)
    {
        CGRect frame { origin, layer->frame().size };
        PixelRect r = pixelsOf(frame, scale).intersect(canvas.area);
        if (!r.empty()) {
            if (const CGColor* bg = layer->backgroundColor()) {
                if (bg->isPattern())
                    drawImage(canvas, r, frame, bg->patternImage(), bg->patternTileSize(), true);
                else
                    fillSolid(canvas, r, bg);
            }
            if (const CGImage* image = layer->contentsImage())
                drawImage(canvas, r, frame, image, frame.size, false);
        }
        for (const CALayer* sub : layer->sublayersInDrawingOrder()) {
            CGPoint o { origin.x + sub->frame().origin.x, origin.y + sub->frame().origin.y };
            draw(sub, o, canvas);
        }
    }

    // The layer and its subtree are drawn alone into a transparent group,
    // which is then multiplied over the canvas row by row.
    void drawMultiplyGroup(const CALayer* layer, CGPoint origin, const Canvas& canvas)
    {
        PixelRect area = extent(layer, origin).intersect(canvas.area);
        if (area.empty())
            return;
        size_t width = static_cast<size_t>(area.x1 - area.x0);
        size_t height = static_cast<size_t>(area.y1 - area.y0);
        if (groupBuffers.size() <= groupDepth)
            groupBuffers.resize(groupDepth + 1);
        std::vector<uint8_t>& group = groupBuffers[groupDepth];
        group.assign(width * height * 4, 0);
        Canvas groupCanvas { group.data(), width * 4, area };
        ++groupDepth;
        drawContent(layer, origin, groupCanvas);
        --groupDepth;
        for (long y = area.y0; y < area.y1; ++y)
            blendMultiplySpan(canvas.at(area.x0, y), groupCanvas.at(area.x0, y), width);
    }
};

bool usableScale(double scale) { return std::isfinite(scale) && scale > 0; }

} // namespace

CAPixelBuffer CAPixelBuffer::make(size_t width, size_t height)
{
    CAPixelBuffer buffer;
    buffer.width = width;
    buffer.height = height;
    buffer.rgba.assign(width * height * 4, 0);
    return buffer;
}

CAPixelBuffer CARenderLayerTree(const CALayer* root, double scale)
{
    if (!root || !usableScale(scale))
        return {};
    CGSize size = root->frame().size;
    double w = std::ceil(size.width * scale);
    double h = std::ceil(size.height * scale);
    if (!(w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide)) {
        if (!(w == 0 || h == 0))
            fprintf(stderr, "QuartzCore: not rendering a layer of %g x %g pixels\n", w, h);
        return {};
    }
    CAPixelBuffer buffer = CAPixelBuffer::make(static_cast<size_t>(w), static_cast<size_t>(h));
    CARenderLayerTreeInto(root, scale, buffer, CGPoint {});
    return buffer;
}

void CARenderLayerTreeInto(const CALayer* root, double scale, CAPixelBuffer& target, CGPoint originInPoints)
{
    if (!root || !usableScale(scale) || target.width == 0 || target.height == 0
        || target.rgba.size() != target.width * target.height * 4)
        return;
    Renderer renderer { scale, {}, {}, {}, 0 };
    Canvas canvas { target.rgba.data(), target.width * 4,
                    PixelRect { 0, 0, static_cast<long>(target.width), static_cast<long>(target.height) } };
    renderer.draw(root, originInPoints, canvas);
}
