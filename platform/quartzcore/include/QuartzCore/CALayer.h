// CALayer: one node of the tree the compositor draws. Each UIView owns one
// layer and keeps the layer tree in step with its view tree; a layer can
// also be used on its own.
//
// Geometry: `frame` is in the superlayer's coordinates (points, top-left
// origin); `bounds` is always {0, 0, frame.size} (no scrolling offsets, no
// transforms). Sublayers are drawn above their layer's own background and
// contents, in order of zPosition and, for equal values, of insertion
// (a stable sort; adding a layer again moves it to the end). Nothing clips
// a sublayer except the target buffer.
//
// Ownership: a layer holds one reference to each sublayer, to its
// background colour, contents and compositing filter. The superlayer link
// is weak.
//
// Damage: every setter that changes what the tree draws (frame, hidden,
// z-position, filter, background colour, contents, adding or removing a
// sublayer) records the area it may have changed, before and after, on the
// root of the tree, in the root's coordinates. A subtree's area is the
// union of its shown layers' frames (nothing clips a sublayer), so a change
// outside the recorded rectangles leaves every pixel as it was. Whoever
// draws the tree takes the damage with takeDamage_np and redraws only that.
//
// "zPosition", "setZPosition:", "compositingFilter" and
// "setCompositingFilter:" are also table methods, calling the members.
#pragma once

#include <objc/NSObject.h>

#include <CoreGraphics/CGColor.h>
#include <CoreGraphics/CGGeometry_np.h>
#include <CoreGraphics/CGImage.h>
#include <QuartzCore/CAFilter.h>

#include <vector>

class CALayer : public NSObject {
    OBJC_INTERFACE(CALayer)
public:
    // Autoreleased.
    static CALayer* layer();

    CGRect frame() const { return frame_; }
    void setFrame(CGRect frame);
    CGRect bounds() const { return CGRect { CGPoint {}, frame_.size }; }

    // 0 by default. A higher value is drawn in front of its siblings.
    double zPosition() const { return zPosition_; }
    void setZPosition(double z);

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);

    // Retains the filter; nil removes it. With a "multiply" filter the layer
    // and its whole subtree are drawn as one group and multiplied over what
    // lies beneath.
    CAFilter* compositingFilter() const { return compositingFilter_; }
    void setCompositingFilter(CAFilter* filter);

    // Retains the colour (solid or pattern); nil paints no background.
    CGColor* backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(CGColor* color);

    // The contents image, drawn stretched over the layer's bounds above the
    // background: a CGImage, as on the phone (a view hands its layer its
    // UIImage's CGImage); retained; nil, or any other object, draws none.
    id contents() const { return contents_; }
    void setContents(id contents);
    // The same for contents that draw as the current ones do outside
    // `changed` (this layer's coordinates): only that area is damaged.
    void setContentsChangedInRect_np(id contents, CGRect changed);
    // The image drawn for `contents`, or nil.
    CGImage* contentsImage() const;

    CALayer* superlayer() const { return superlayer_; }
    // In insertion order (not z-order).
    const std::vector<CALayer*>& sublayers() const { return sublayers_; }
    // The sublayers in drawing order, back to front.
    std::vector<CALayer*> sublayersInDrawingOrder() const;
    // Appends `layer` (front-most among equal z-positions), taking it from
    // any earlier superlayer. Adding a layer to itself or to one of its own
    // sublayers is refused.
    void addSublayer(CALayer* layer);
    // Nothing when there is no superlayer.
    void removeFromSuperlayer();

    // This layer's frame in the coordinates of its root layer; for the root
    // itself, its bounds.
    CGRect frameInRoot() const;

    // The rectangles (root coordinates, points) that changed since the last
    // call, and forgets them; on a layer that is not a root, always empty.
    // At most a few: past that they are merged into their bounding box.
    std::vector<CGRect> takeDamage_np();

private:
    // The area the layer and its shown sublayers draw in, in its own
    // coordinates (its hidden flag aside).
    CGRect subtreeExtent() const;
    // Records `rect` (in this layer's coordinates) on the root.
    void markDamage(CGRect rect);
    // The same for the whole subtree, when it is shown.
    void markSubtree();
    ~CALayer();
    CGRect frame_ {};
    double zPosition_ = 0;
    bool hidden_ = false;
    CAFilter* compositingFilter_ = nullptr;
    CGColor* backgroundColor_ = nullptr;
    id contents_ = nullptr;
    CALayer* superlayer_ = nullptr;
    std::vector<CALayer*> sublayers_;
    std::vector<CGRect> damage_;
};
