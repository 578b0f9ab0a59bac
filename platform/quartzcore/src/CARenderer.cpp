// Draws layer trees into pixels. The trees are first turned into a list of
// ops in the target's pixel space (clipped to the damage), which is then
// run once per row; a multiply group draws into a row of scratch with the
// same code as the target.
#include <CoreFoundation/CFSystemLog_np.h>
#include <QuartzCore/CABlend.h>
#include <QuartzCore/CARenderer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr double kMaxSide = static_cast<double>(CAPixelBufferMaxSide_np);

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
    // One image pixel per target pixel from a whole pixel `k` on: the
    // formula below gives p − k (wrapped or clamped), whose centre lies half
    // a pixel from either edge, far beyond its rounding error.
    double k = start * scale;
    if (span * scale == static_cast<double>(extent) && std::floor(k) == k && std::abs(k) <= kMaxSide * 4) {
        long first = static_cast<long>(k), n = static_cast<long>(extent);
        for (long p = p0; p < p1; ++p) {
            long local = p - first;
            out[static_cast<size_t>(p - p0)]
                = static_cast<size_t>(tile ? ((local % n) + n) % n : std::clamp(local, 0L, n - 1));
        }
        return;
    }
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

// A contiguous piece of an image row drawn at one place: `length` pixels
// from image column `column` to `offset` pixels after the op's left edge.
struct Run {
    size_t offset, column, length;
};

// One step of a frame, in drawing order: a span source (a solid colour or
// a sampled image) blended into each row of `rect`, or the bounds of a
// multiply group, whose steps draw into a row of scratch that the group's
// end multiplies into what lies beneath.
struct Op {
    enum class Kind { solid, image, groupBegin, groupEnd };
    enum class Mode { over, multiply };
    Kind kind = Kind::solid;
    Mode mode = Mode::over;
    // The pixels touched (within the clip); for a group, its area.
    PixelRect rect;
    // Replaces what lies beneath: source over with every alpha 255.
    bool opaque = false;
    // Inside a group (depth > 0), or drawn straight into the target.
    size_t depth = 0;
    // groupBegin: the index of its groupEnd.
    size_t end = 0;
    // Fully covered by a later opaque op at the same depth 0: never drawn.
    bool hidden = false;
    // Solid: the colour, one row of it. Image: a gathered row when the
    // columns do not come in long runs.
    std::vector<uint8_t> span;
    const CGImage* image = nullptr;
    std::vector<size_t> rows; // image row for each y in rect
    std::vector<size_t> cols; // image column for each x, when gathered
    std::vector<Run> runs; // otherwise
    size_t gatheredRow = SIZE_MAX;
};

// Turns layer trees into ops, clipped to `clip`.
struct Builder {
    double scale;
    PixelRect clip;
    std::vector<Op>& ops;
    size_t depth = 0;
    // Reused between images: the sample column of each pixel.
    std::vector<size_t> cols;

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

    void addSolid(const PixelRect& r, const uint8_t px[4], bool replace)
    {
        Op op;
        op.kind = Op::Kind::solid;
        op.rect = r;
        op.depth = depth;
        op.opaque = replace || px[3] == 255;
        size_t n = static_cast<size_t>(r.x1 - r.x0);
        op.span.resize(n * 4);
        for (size_t i = 0; i < n; ++i)
            std::copy(px, px + 4, op.span.data() + i * 4);
        ops.push_back(std::move(op));
    }

    void addImage(const PixelRect& r, CGRect frame, const CGImage* image, CGSize tile, bool repeat)
    {
        Op op;
        op.kind = Op::Kind::image;
        op.rect = r;
        op.depth = depth;
        op.image = image;
        op.opaque = image->isOpaque();
        sampleIndices(cols, r.x0, r.x1, scale, frame.origin.x, tile.width, image->width(), repeat);
        sampleIndices(op.rows, r.y0, r.y1, scale, frame.origin.y, tile.height, image->height(), repeat);
        for (size_t i = 0; i < cols.size(); ++i) {
            if (!op.runs.empty() && op.runs.back().column + op.runs.back().length == cols[i])
                ++op.runs.back().length;
            else
                op.runs.push_back(Run { i, cols[i], 1 });
        }
        // Short runs (a stretched image) are gathered into one row instead.
        if (op.runs.size() * 16 > cols.size()) {
            op.runs.clear();
            op.cols = cols;
            op.span.resize(cols.size() * 4);
        }
        ops.push_back(std::move(op));
    }

    void add(const CALayer* layer, CGPoint origin)
    {
        if (layer->isHidden())
            return;
        const CAFilter* filter = layer->compositingFilter();
        if (filter && filter->isMultiply()) {
            addMultiplyGroup(layer, origin);
            return;
        }
        addContent(layer, origin);
    }

    void addContent(const CALayer* layer, CGPoint origin)
    {
        CGRect frame { origin, layer->frame().size };
        PixelRect r = pixelsOf(frame, scale).intersect(clip);
        if (!r.empty()) {
            if (const CGColor* bg = layer->backgroundColor()) {
                if (bg->isPattern()) {
                    addImage(r, frame, bg->patternImage(), bg->patternTileSize(), true);
                } else {
                    uint8_t px[4];
                    bg->premultipliedRGBA8(px);
                    if (px[3] != 0)
                        addSolid(r, px, false);
                }
            }
            if (const CGImage* image = layer->contentsImage())
                addImage(r, frame, image, frame.size, false);
        }
        for (const CALayer* sub : layer->sublayersInDrawingOrder()) {
            CGPoint o { origin.x + sub->frame().origin.x, origin.y + sub->frame().origin.y };
            add(sub, o);
        }
    }

    // The layer and its subtree are drawn alone into a transparent group,
    // which is then multiplied over what lies beneath.
    void addMultiplyGroup(const CALayer* layer, CGPoint origin)
    {
        PixelRect area = extent(layer, origin).intersect(clip);
        if (area.empty())
            return;
        size_t begin = ops.size();
        Op open;
        open.kind = Op::Kind::groupBegin;
        open.rect = area;
        open.depth = depth;
        ops.push_back(std::move(open));
        ++depth;
        addContent(layer, origin);
        --depth;
        size_t inside = ops.size() - begin - 1;
        if (inside == 0) {
            // Nothing drawn: multiplying transparency changes nothing.
            ops.pop_back();
            return;
        }
        if (inside == 1) {
            // One source over a transparent group is that source, so it is
            // multiplied in directly (transparent around it changes nothing).
            Op only = std::move(ops.back());
            ops.pop_back();
            ops.pop_back();
            only.mode = Op::Mode::multiply;
            only.opaque = false;
            only.depth = depth;
            ops.push_back(std::move(only));
            return;
        }
        Op close;
        close.kind = Op::Kind::groupEnd;
        close.rect = area;
        close.depth = depth;
        ops[begin].end = ops.size();
        ops.push_back(std::move(close));
    }
};

// Where one row of a target or group is drawn: pixel x is at
// row + (x - area.x0) × 4. `clear` says the row is still transparent in
// `area` as far as drawing goes; `zeroed` that its bytes are zero too.
// A copy into the row may be left pending: pixels [pendingX0, pendingX1)
// then hold the bytes at `pending`, not yet written, so a multiply that
// comes next can read them from there and write the row once.
struct RowTarget {
    uint8_t* row;
    PixelRect area;
    bool clear;
    bool zeroed;
    const uint8_t* pending = nullptr;
    long pendingX0 = 0, pendingX1 = 0;

    uint8_t* at(long x) const { return row + static_cast<size_t>(x - area.x0) * 4; }

    void copyPending(long x0, long x1)
    {
        if (x0 < x1)
            std::memcpy(at(x0), pending + static_cast<size_t>(x0 - pendingX0) * 4, static_cast<size_t>(x1 - x0) * 4);
    }
    // Writes the pending copy, outside [keepX0, keepX1) only.
    void settle(long keepX0 = 0, long keepX1 = 0)
    {
        if (!pending)
            return;
        if (keepX0 >= keepX1) {
            copyPending(pendingX0, pendingX1);
        } else {
            copyPending(pendingX0, std::min(pendingX1, keepX0));
            copyPending(std::max(pendingX0, keepX1), pendingX1);
        }
        pending = nullptr;
    }
    bool pendingCovers(long x0, long x1) const { return pending && pendingX0 <= x0 && x1 <= pendingX1; }
};

// Group rows, one per nesting depth, kept between frames.
thread_local std::vector<std::vector<uint8_t>> groupRows;

struct Executor {
    std::vector<Op>& ops;
    PixelRect clip;
    // Ops at depth 0 that are opaque and span the whole clip's width: a row
    // they cover starts at the last of them.
    std::vector<size_t> fullWidth;
    std::vector<RowTarget> targets;

    Executor(std::vector<Op>& o, PixelRect c) : ops(o), clip(c)
    {
        // An op (or group) at depth 0 inside a later opaque op is never seen.
        for (size_t i = 0; i < ops.size(); ++i) {
            const Op& top = ops[i];
            if (top.depth != 0 || !top.opaque || top.kind == Op::Kind::groupEnd)
                continue;
            if (top.rect.x0 <= clip.x0 && top.rect.x1 >= clip.x1)
                fullWidth.push_back(i);
            for (size_t j = 0; j < i; ++j) {
                Op& below = ops[j];
                if (below.depth == 0 && below.kind != Op::Kind::groupEnd && top.rect.x0 <= below.rect.x0
                    && top.rect.y0 <= below.rect.y0 && top.rect.x1 >= below.rect.x1 && top.rect.y1 >= below.rect.y1)
                    below.hidden = true;
            }
        }
    }

    // Before writing [x0, x1) of `t`: true when those pixels are transparent,
    // so the source may be copied in (over or multiply onto transparent
    // black both give the source). Zeroes the rest of a scratch row first
    // when the write leaves part of it.
    static bool takeClear(RowTarget& t, long x0, long x1)
    {
        if (!t.clear)
            return false;
        if (!t.zeroed && (x0 > t.area.x0 || x1 < t.area.x1)) {
            std::memset(t.row, 0, static_cast<size_t>(t.area.x1 - t.area.x0) * 4);
            t.zeroed = true;
        }
        t.clear = false;
        return true;
    }

    // Puts `n` pixels of `src` at x in `t`, replacing what is there; left
    // pending when the source is one piece.
    static void replace(RowTarget& t, long x, const uint8_t* src, size_t n, bool onePiece)
    {
        long x1 = x + static_cast<long>(n);
        if (!onePiece) {
            t.settle();
            std::memcpy(t.at(x), src, n * 4);
            return;
        }
        // A new copy over all of a pending one makes that one moot.
        if (t.pending && !(x <= t.pendingX0 && t.pendingX1 <= x1))
            t.settle();
        t.pending = src;
        t.pendingX0 = x;
        t.pendingX1 = x1;
    }

    // Multiplies `n` pixels of `src` over x in `t`.
    static void multiply(RowTarget& t, long x, const uint8_t* src, size_t n)
    {
        long x1 = x + static_cast<long>(n);
        if (t.pendingCovers(x, x1)) {
            blendMultiplyOntoSpan(t.at(x), t.pending + static_cast<size_t>(x - t.pendingX0) * 4, src, n);
            t.settle(x, x1);
            return;
        }
        t.settle();
        blendMultiplyOntoSpan(t.at(x), t.at(x), src, n);
    }

    static void blend(const Op& op, bool copy, RowTarget& t, long x, const uint8_t* src, size_t n, bool onePiece)
    {
        if (copy || (op.opaque && op.mode == Op::Mode::over)) {
            replace(t, x, src, n, onePiece);
        } else if (op.mode == Op::Mode::over) {
            t.settle();
            blendOverSpan(t.at(x), src, n);
        } else {
            multiply(t, x, src, n);
        }
    }

    void drawSpan(Op& op, long y)
    {
        RowTarget& t = targets.back();
        bool copy = takeClear(t, op.rect.x0, op.rect.x1);
        size_t n = static_cast<size_t>(op.rect.x1 - op.rect.x0);
        if (op.kind == Op::Kind::solid) {
            blend(op, copy, t, op.rect.x0, op.span.data(), n, true);
            return;
        }
        size_t imageRow = op.rows[static_cast<size_t>(y - op.rect.y0)];
        const uint8_t* src = op.image->pixelAt(0, imageRow);
        if (op.runs.empty()) {
            if (op.gatheredRow != imageRow) {
                for (size_t i = 0; i < n; ++i)
                    std::memcpy(op.span.data() + i * 4, src + op.cols[i] * 4, 4);
                op.gatheredRow = imageRow;
            }
            blend(op, copy, t, op.rect.x0, op.span.data(), n, true);
            return;
        }
        // The pieces of a multiply read a pending copy that covers them;
        // it is written, around them, after the last one.
        bool multiplyingPending = op.mode == Op::Mode::multiply && !copy && t.pendingCovers(op.rect.x0, op.rect.x1);
        const uint8_t* pending = t.pending;
        long pendingX0 = t.pendingX0;
        for (const Run& run : op.runs) {
            long x = op.rect.x0 + static_cast<long>(run.offset);
            const uint8_t* piece = src + run.column * 4;
            if (multiplyingPending)
                blendMultiplyOntoSpan(t.at(x), pending + static_cast<size_t>(x - pendingX0) * 4, piece, run.length);
            else
                blend(op, copy, t, x, piece, run.length, op.runs.size() == 1);
        }
        if (multiplyingPending)
            t.settle(op.rect.x0, op.rect.x1);
    }

    void drawRow(uint8_t* row, long y, bool clear)
    {
        targets.clear();
        targets.push_back(RowTarget { row, clip, clear, clear });
        size_t first = 0;
        for (auto it = fullWidth.rbegin(); it != fullWidth.rend(); ++it) {
            if (ops[*it].rect.y0 <= y && y < ops[*it].rect.y1) {
                first = *it;
                break;
            }
        }
        for (size_t i = first; i < ops.size(); ++i) {
            Op& op = ops[i];
            if (op.hidden || y < op.rect.y0 || y >= op.rect.y1) {
                if (op.kind == Op::Kind::groupBegin)
                    i = op.end;
                continue;
            }
            switch (op.kind) {
            case Op::Kind::solid:
            case Op::Kind::image:
                drawSpan(op, y);
                break;
            case Op::Kind::groupBegin: {
                size_t depth = targets.size();
                if (groupRows.size() < depth)
                    groupRows.resize(depth);
                std::vector<uint8_t>& scratch = groupRows[depth - 1];
                size_t bytes = static_cast<size_t>(op.rect.x1 - op.rect.x0) * 4;
                if (scratch.size() < bytes)
                    scratch.resize(bytes);
                targets.push_back(RowTarget { scratch.data(), op.rect, true, false });
                break;
            }
            case Op::Kind::groupEnd: {
                RowTarget group = targets.back();
                targets.pop_back();
                if (group.clear)
                    break; // nothing drawn in this row of the group
                // A copy left pending over the group's whole width is all
                // the row holds: it is read where it is, not copied in
                // first.
                const uint8_t* result = group.row;
                if (group.pendingCovers(group.area.x0, group.area.x1))
                    result = group.pending + static_cast<size_t>(group.area.x0 - group.pendingX0) * 4;
                else
                    group.settle();
                RowTarget& below = targets.back();
                size_t n = static_cast<size_t>(group.area.x1 - group.area.x0);
                if (takeClear(below, group.area.x0, group.area.x1)) {
                    below.settle();
                    std::memcpy(below.at(group.area.x0), result, n * 4);
                } else {
                    multiply(below, group.area.x0, result, n);
                }
                break;
            }
            }
        }
        targets.back().settle();
    }
};

// Pixels the renderer draws into: rows of `width` pixels, `width` × 4
// bytes apart.
struct Pixels {
    uint8_t* data;
    size_t width, height;
    uint8_t* row(size_t y) const { return data + y * width * 4; }
};

void renderOps(std::vector<Op>& ops, PixelRect clip, const Pixels& target, bool targetIsClear)
{
    if (ops.empty() || clip.empty())
        return;
    Executor executor(ops, clip);
    for (long y = clip.y0; y < clip.y1; ++y)
        executor.drawRow(target.row(static_cast<size_t>(y)) + static_cast<size_t>(clip.x0) * 4, y, targetIsClear);
}

} // namespace

CAPixelBuffer CAPixelBuffer::make(size_t width, size_t height)
{
    CAPixelBuffer buffer;
    buffer.width = width;
    buffer.height = height;
    buffer.rgba.assign(width * height * 4, 0);
    return buffer;
}

namespace {

bool usableTarget(const CAPixelBuffer& target)
{
    return target.width != 0 && target.height != 0 && target.rgba.size() == target.width * target.height * 4;
}

void renderStack(const std::vector<CALayerPlacement_np>& stack, double scale, const Pixels& target,
                 const CAPixelRect_np* damage, const uint8_t* background, bool targetIsClear)
{
    if (!CAScaleIsUsable_np(scale) || !target.data || target.width == 0 || target.height == 0
        || target.width > CAPixelBufferMaxSide_np || target.height > CAPixelBufferMaxSide_np)
        return;
    PixelRect clip { 0, 0, static_cast<long>(target.width), static_cast<long>(target.height) };
    if (damage) {
        auto edge = [](size_t v) { return static_cast<long>(std::min<size_t>(v, static_cast<size_t>(kMaxSide))); };
        PixelRect asked { edge(damage->x), edge(damage->y), edge(damage->x) + edge(damage->width),
                          edge(damage->y) + edge(damage->height) };
        clip = clip.intersect(asked);
    }
    if (clip.empty())
        return;
    std::vector<Op> ops;
    Builder builder { scale, clip, ops, 0, {} };
    if (background)
        builder.addSolid(clip, background, true);
    for (const CALayerPlacement_np& placed : stack) {
        if (placed.root)
            builder.add(placed.root, placed.origin);
    }
    renderOps(ops, clip, target, targetIsClear && !background);
}

} // namespace

CAPixelBuffer CARenderLayerTree(const CALayer* root, double scale)
{
    if (!root || !CAScaleIsUsable_np(scale))
        return {};
    CGSize size = root->frame().size;
    size_t width = 0, height = 0;
    if (!CAPixelSizeOf_np(size, scale, width, height)) {
        double w = std::ceil(size.width * scale);
        double h = std::ceil(size.height * scale);
        if (!(w == 0 || h == 0)) {
            char text[96];
            snprintf(text, sizeof text, "QuartzCore: not rendering a layer of %g x %g pixels", w, h);
            CFSystemLogWrite_np(text);
        }
        return {};
    }
    CAPixelBuffer buffer = CAPixelBuffer::make(width, height);
    renderStack({ CALayerPlacement_np { root, CGPoint {} } }, scale, Pixels { buffer.rgba.data(), width, height },
                nullptr, nullptr, true);
    return buffer;
}

void CARenderLayerStackInto_np(const std::vector<CALayerPlacement_np>& stack, double scale, CAPixelBuffer& target,
                               const CAPixelRect_np* damage, const uint8_t* background)
{
    if (usableTarget(target))
        renderStack(stack, scale, Pixels { target.rgba.data(), target.width, target.height }, damage, background,
                    false);
}

void CARenderLayerStackIntoPixels_np(const std::vector<CALayerPlacement_np>& stack, double scale, uint8_t* pixels,
                                     size_t width, size_t height, const CAPixelRect_np* damage,
                                     const uint8_t* background)
{
    renderStack(stack, scale, Pixels { pixels, width, height }, damage, background, false);
}
