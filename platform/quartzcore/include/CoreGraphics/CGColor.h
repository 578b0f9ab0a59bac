// CGColor: what a layer paints its background with. Either a solid colour
// or a pattern that repeats an image.
//
// A solid colour keeps straight (not premultiplied) components in 0...1.
// A pattern holds its image (retained) and the size of one tile in points;
// the first tile's top-left corner sits at the top-left of the layer it
// fills, and the image is mapped onto exactly one tile (a UIKit pattern
// colour uses the image's point size, so one image pixel covers 1/scale
// points).
#pragma once

#include <objc/NSObject.h>

#include <CoreGraphics/CGGeometry_np.h>
#include <CoreGraphics/CGImage.h>

class CGColor : public NSObject {
    OBJC_INTERFACE(CGColor)
public:
    // Owned by the caller (count one). Components are clamped to 0...1.
    static CGColor* createSolid(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
    // Owned by the caller; nil for a nil image or a tile with no area.
    static CGColor* createPattern(CGImage* image, CGSize tileSizeInPoints);

    bool isPattern() const { return pattern_ != nullptr; }
    CGFloat red() const { return rgba_[0]; }
    CGFloat green() const { return rgba_[1]; }
    CGFloat blue() const { return rgba_[2]; }
    CGFloat alpha() const { return rgba_[3]; }
    CGImage* patternImage() const { return pattern_; }
    CGSize patternTileSize() const { return tile_; }

    // The solid colour as premultiplied RGBA8 (R, G, B, A), each rounded to
    // the nearest byte. Transparent black for a pattern.
    void premultipliedRGBA8(uint8_t out[4]) const;

private:
    ~CGColor();
    CGFloat rgba_[4] {};
    CGImage* pattern_ = nullptr;
    CGSize tile_ {};
};
