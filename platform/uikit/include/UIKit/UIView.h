// UIView: a rectangle in a tree of views, drawn through the layer it owns.
//
// Invariants: a view has at most one superview, which holds one reference
// to it; the view's layer is a sublayer of its superview's layer exactly
// while the view is a subview; bounds are always {0, 0, frame.size}.
//
// The view's messages are table methods too, so hooks and run-time classes
// see them: "initWithFrame:", "frame", "setFrame:", "bounds", "layer",
// "addSubview:", "removeFromSuperview", "superview", "subviews", "isHidden",
// "setHidden:", "backgroundColor", "setBackgroundColor:", "autoresizingMask",
// "setAutoresizingMask:", "isUserInteractionEnabled" and
// "setUserInteractionEnabled:". Each calls the member of the same name;
// only initWithFrame() sends its message, the other members act directly.
#pragma once

#include <objc/NSObject.h>

#include <CoreGraphics/CGGeometry_np.h>
#include <Foundation/NSArray.h>
#include <QuartzCore/CALayer.h>
#include <UIKit/UIColor.h>
#include <UIKit/UIImage.h>

#include <functional>
#include <vector>

// The stage of a touch, numbered as the phone numbers it.
enum UITouchPhase : long {
    UITouchPhaseBegan = 0,
    UITouchPhaseMoved = 1,
    UITouchPhaseStationary = 2,
    UITouchPhaseEnded = 3,
    UITouchPhaseCancelled = 4,
};

using UIViewAutoresizing = unsigned long;
enum : UIViewAutoresizing {
    UIViewAutoresizingNone = 0,
    UIViewAutoresizingFlexibleLeftMargin = 1,
    UIViewAutoresizingFlexibleWidth = 2,
    UIViewAutoresizingFlexibleRightMargin = 4,
    UIViewAutoresizingFlexibleTopMargin = 8,
    UIViewAutoresizingFlexibleHeight = 16,
    UIViewAutoresizingFlexibleBottomMargin = 32,
};

class UIView : public NSObject {
    OBJC_INTERFACE(UIView)
public:
    // Sends "initWithFrame:" through the table; returns the receiver.
    UIView* initWithFrame(CGRect frame);

    CGRect frame() const { return layer_->frame(); }
    // Moves and resizes the view. When the size changes, each subview is
    // laid out again by its autoresizing mask.
    void setFrame(CGRect frame);
    CGRect bounds() const { return layer_->bounds(); }

    // When the superview's size changes by (dw, dh): a flexible width or
    // height takes the change; otherwise it is shared equally among the
    // flexible margins on that axis (none flexible: the view keeps its
    // place and size). A view in no superview keeps its frame. Sizes never
    // go below zero.
    UIViewAutoresizing autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(UIViewAutoresizing mask) { autoresizingMask_ = mask; }

    // On by default. A view that takes no touches (or is hidden) is passed
    // over by hitTest, together with its subviews.
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }

    // The front-most view, this one or below it, that contains `point` (in
    // this view's coordinates), is shown and takes touches; nil when none.
    // Subviews are tried from the last of the subview list to the first; a
    // layer's z-position changes only the drawing order, so a view drawn
    // above a later sibling does not take that sibling's touches.
    UIView* hitTest(CGPoint point);

    // The view's own layer, alive as long as the view.
    CALayer* layer() const { return layer_; }

    // Retains the colour and paints the layer with it; nil clears it.
    UIColor* backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(UIColor* color);

    bool isHidden() const { return layer_->isHidden(); }
    void setHidden(bool hidden) { layer_->setHidden(hidden); }

    // The layer's contents image, stretched over the bounds; retained; nil
    // removes it.
    UIImage* contentsImage() const { return contentsImage_; }
    void setContentsImage(UIImage* image);

    // Makes `view` the front-most subview (the last in subviews()) and holds
    // a reference to it. A view in another superview is moved here; one
    // already here moves to the front. nil, the view itself and its own
    // ancestors are refused.
    void addSubview(UIView* view);
    // Drops the superview's reference; nothing when there is no superview.
    void removeFromSuperview();
    UIView* superview() const { return superview_; }
    // Back to front by insertion.
    const std::vector<UIView*>& subviews() const { return subviews_; }
    // The same as an autoreleased array.
    NSArray* subviewsArray() const;

    // The view's frame in the coordinates of its root view (its window).
    CGRect frameInRoot() const { return layer_->frameInRoot(); }

    // Table implementation of "initWithFrame:", for subclasses that call
    // their superclass's.
    static id initWithFrameImp(id self, SEL, CGRect frame);

protected:
    UIView();
    ~UIView();

private:
    void resizeSubviews(CGSize oldSize);
    void autoresize(CGSize oldSuperSize, CGSize newSuperSize);

    CALayer* layer_ = nullptr;
    UIView* superview_ = nullptr;
    std::vector<UIView*> subviews_;
    UIColor* backgroundColor_ = nullptr;
    UIImage* contentsImage_ = nullptr;
    UIViewAutoresizing autoresizingMask_ = UIViewAutoresizingNone;
    bool userInteractionEnabled_ = true;
    // What the host does with the view's touches (UIKitHost_np.h).
    std::function<void(UITouchPhase phase, CGPoint point)> touchHandler_;
    friend struct UIKitHostAccess;
};
