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
#pragma once

#include <CoreGraphics/CGGeometry_np.h>
#include <QuartzCore/CALayer.h>

#include <cstddef>
#include <cstdint>
#include <vector>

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
// scale, or a size over 16384 pixels a side.
CAPixelBuffer CARenderLayerTree(const CALayer* root, double scale);

// Renders `root` over what `target` holds, its top-left at `originInPoints`
// (in the target's points at `scale`); used to stack several windows. Does
// nothing for a nil root or a bad scale.
void CARenderLayerTreeInto(const CALayer* root, double scale, CAPixelBuffer& target, CGPoint originInPoints);
