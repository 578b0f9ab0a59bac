// The compositor: draws a layer tree into a pixel buffer.
//
// A pixel (px, py) stands for the point ((px + 0.5) / scale, (py + 0.5) /
// scale); a layer covers the pixels whose centres lie in its rectangle.
// Images are sampled at the nearest pixel (no filtering), so a drawing at
// the screen's scale maps one to one. Per layer, back to front: background
// colour (solid, or a pattern tiled from the layer's top-left), contents
// image stretched to the bounds, then sublayers (see CALayer.h for the
// order). Hidden layers and their subtrees are skipped. Normal layers
// composite source-over; a layer with a "multiply" filter is drawn with its
// subtree into a group that is then blended with blendMultiplySpan
// (CABlend.h).
//
// The frame is drawn row by row: every layer's span of one row, then the
// next row, so a row stays in the cache while all its layers are blended,
// and a group needs one row of scratch, not a window's worth. Rows under an
// opaque layer that spans the whole row start at that layer, so stacked
// full-screen windows cost one window, and the work is that of the pixels
// asked for (the damage), whatever the number of layers. A group of a single
// layer is multiplied straight from its source. None of this changes a
// byte: each pixel sees the same blends, in the same order, or ones that
// give the same result (a copy where the backdrop is transparent or the
// source opaque).
#pragma once

#include <CoreGraphics/CGGeometry_np.h>
#include <QuartzCore/CALayer.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// The longest side, in pixels, of any bitmap the platform makes or reads:
// a rendered buffer, a decoded image, a device's frame. Every size check
// against it goes through this one value.
inline constexpr size_t CAPixelBufferMaxSide_np = 16384;

// Whether the renderer can draw at `scale` (pixels per point): a positive
// finite number.
inline bool CAScaleIsUsable_np(double scale) { return std::isfinite(scale) && scale > 0; }

// The pixels `size` points cover at `scale`, each side rounded up; false,
// leaving `width` and `height` alone, when either side is under one pixel,
// over CAPixelBufferMaxSide_np, or not a number.
inline bool CAPixelSizeOf_np(CGSize size, double scale, size_t& width, size_t& height)
{
    double w = std::ceil(size.width * scale);
    double h = std::ceil(size.height * scale);
    constexpr double most = static_cast<double>(CAPixelBufferMaxSide_np);
    if (!(w >= 1 && h >= 1 && w <= most && h <= most))
        return false;
    width = static_cast<size_t>(w);
    height = static_cast<size_t>(h);
    return true;
}

// Premultiplied RGBA, 8 bits a channel, rows top to bottom, stride width × 4.
struct CAPixelBuffer {
    size_t width = 0;
    size_t height = 0;
    std::vector<uint8_t> rgba;

    // Transparent black.
    static CAPixelBuffer make(size_t width, size_t height);
    uint8_t* row(size_t y) { return rgba.data() + y * width * 4; }
    const uint8_t* row(size_t y) const { return rgba.data() + y * width * 4; }
    const uint8_t* pixelAt(size_t x, size_t y) const { return row(y) + x * 4; }
};

// Renders `root` (its frame origin is ignored: the root's top-left is the
// buffer's) into a new transparent buffer of ceil(root size × scale)
// pixels. An empty buffer for a nil root, a non-positive or non-finite
// scale, or a size over CAPixelBufferMaxSide_np pixels a side.
CAPixelBuffer CARenderLayerTree(const CALayer* root, double scale);

// One layer tree of a stack: its root's top-left at `origin` (points).
struct CALayerPlacement_np {
    const CALayer* root = nullptr;
    CGPoint origin {};
};

// Pixels [x, x + width) × [y, y + height) of a buffer.
struct CAPixelRect_np {
    size_t x = 0, y = 0, width = 0, height = 0;
};

// Renders `stack` bottom to top in one pass over `target`, touching only
// the pixels in `damage` (clipped to the target; the whole target when
// absent). With `background` (premultiplied RGBA8, opaque), those pixels
// are first filled with it; otherwise the layers go over what the target
// holds. Nil roots are skipped; nothing happens for a bad scale.
void CARenderLayerStackInto_np(const std::vector<CALayerPlacement_np>& stack, double scale, CAPixelBuffer& target,
                               const CAPixelRect_np* damage = nullptr, const uint8_t* background = nullptr);
// The same into `width` × `height` pixels at `pixels`, rows width × 4 bytes
// apart, that the caller owns (a frame buffer's slot, say): the frame is
// drawn where it is kept, with no copy after. Nothing happens for a null
// `pixels` or a side of 0 or over CAPixelBufferMaxSide_np.
void CARenderLayerStackIntoPixels_np(const std::vector<CALayerPlacement_np>& stack, double scale, uint8_t* pixels,
                                     size_t width, size_t height, const CAPixelRect_np* damage = nullptr,
                                     const uint8_t* background = nullptr);
