/*
 * Holds a color as either four components in 0 to 1 or a repeating image tile, and turns it into
 * premultiplied bytes. A tiled color has no single value, so it converts to transparent black.
 */
#include <CoreGraphics/CGColor.h>

#include <algorithm>
#include <cmath>

OBJC_IMPLEMENT(CGColor, NSObject, nullptr)

namespace {

CGFloat clampUnit(CGFloat v)
{
    if (!(v >= 0)) // also NaN
        return 0;
    return v > 1 ? 1 : v;
}

uint8_t toByte(CGFloat unit) { return static_cast<uint8_t>(std::lround(unit * 255.0)); }

} // namespace

CGColor::~CGColor()
{
    if (pattern_)
        pattern_->release();
}

CGColor* CGColor::createSolid(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
{
    CGColor* color = CGColor::alloc();
    color->rgba_[0] = clampUnit(red);
    color->rgba_[1] = clampUnit(green);
    color->rgba_[2] = clampUnit(blue);
    color->rgba_[3] = clampUnit(alpha);
    return color;
}

CGColor* CGColor::createPattern(CGImage* image, CGSize tileSizeInPoints)
{
    // Written as !(x > 0) so NaN is refused along with zero and negatives.
    if (!image || !(tileSizeInPoints.width > 0) || !(tileSizeInPoints.height > 0)
        || !std::isfinite(tileSizeInPoints.width) || !std::isfinite(tileSizeInPoints.height))
        return nullptr;
    CGColor* color = CGColor::alloc();
    objc_assign(color->pattern_, image);
    color->tile_ = tileSizeInPoints;
    return color;
}

void CGColor::premultipliedRGBA8(uint8_t out[4]) const
{
    if (pattern_) {
        std::fill(out, out + 4, 0);
        return;
    }
    CGFloat a = rgba_[3];
    // Scaling before rounding keeps each channel at or below alpha: 1, 0, 0 at alpha 0.5 gives
    // 128, 0, 0, 128.
    for (int c = 0; c < 3; ++c)
        out[c] = toByte(rgba_[c] * a);
    out[3] = toByte(a);
}
