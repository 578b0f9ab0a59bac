/*
 * Keeps a tree of views in step with a matching tree of layers, and offers it to Objective-C
 * through table functions that forward to the C++ methods. Geometry lives in the layer: a view
 * reads and writes its frame there, and a change of size runs down the tree through the
 * autoresizing masks. A parent holds one reference to each subview, while the pointer back to the
 * parent holds none, so attaching and detaching must update the list, the pointer and the layers
 * together.
 */
#include <UIKit/UIView.h>

#include "GeometryEncoding.h"
#include "UIKitHostAccess.h"

#include <Foundation/NSArray.h>

#include <algorithm>

namespace {

UIView* asView(id self) { return reinterpret_cast<UIView*>(self); }

id layerImp(id self, SEL) { return asView(self)->layer(); }
CGRect frameImp(id self, SEL) { return asView(self)->frame(); }
void setFrameImp(id self, SEL, CGRect frame) { asView(self)->setFrame(frame); }
CGRect boundsImp(id self, SEL) { return asView(self)->bounds(); }
void addSubviewImp(id self, SEL, id view) { asView(self)->addSubview(asView(view)); }
void removeFromSuperviewImp(id self, SEL) { asView(self)->removeFromSuperview(); }
id superviewImp(id self, SEL) { return asView(self)->superview(); }
id subviewsImp(id self, SEL) { return asView(self)->subviewsArray(); }
bool isHiddenImp(id self, SEL) { return asView(self)->isHidden(); }
void setHiddenImp(id self, SEL, bool hidden) { asView(self)->setHidden(hidden); }
id backgroundColorImp(id self, SEL) { return asView(self)->backgroundColor(); }
void setBackgroundColorImp(id self, SEL, id color)
{
    asView(self)->setBackgroundColor(reinterpret_cast<UIColor*>(color));
}
UIViewAutoresizing autoresizingMaskImp(id self, SEL) { return asView(self)->autoresizingMask(); }
void setAutoresizingMaskImp(id self, SEL, UIViewAutoresizing mask) { asView(self)->setAutoresizingMask(mask); }
bool isUserInteractionEnabledImp(id self, SEL) { return asView(self)->isUserInteractionEnabled(); }
void setUserInteractionEnabledImp(id self, SEL, bool enabled) { asView(self)->setUserInteractionEnabled(enabled); }

void setupUIView(Class cls)
{
    // In each type string the result comes first, then receiver and selector (@:), then the
    // arguments. It must agree with the function's signature: the autoresizing mask is Q and a
    // bool is B.
    class_addMethod(cls, "initWithFrame:"_sel, imp_cast(&UIView::initWithFrameImp), "@@:" ENCODE_CGRECT);
    class_addMethod(cls, "layer"_sel, imp_cast(&layerImp), "@@:");
    class_addMethod(cls, "frame"_sel, imp_cast(&frameImp), ENCODE_CGRECT "@:");
    class_addMethod(cls, "setFrame:"_sel, imp_cast(&setFrameImp), "v@:" ENCODE_CGRECT);
    class_addMethod(cls, "bounds"_sel, imp_cast(&boundsImp), ENCODE_CGRECT "@:");
    class_addMethod(cls, "addSubview:"_sel, imp_cast(&addSubviewImp), "v@:@");
    class_addMethod(cls, "removeFromSuperview"_sel, imp_cast(&removeFromSuperviewImp), "v@:");
    class_addMethod(cls, "superview"_sel, imp_cast(&superviewImp), "@@:");
    class_addMethod(cls, "subviews"_sel, imp_cast(&subviewsImp), "@@:");
    class_addMethod(cls, "isHidden"_sel, imp_cast(&isHiddenImp), "B@:");
    class_addMethod(cls, "setHidden:"_sel, imp_cast(&setHiddenImp), "v@:B");
    class_addMethod(cls, "backgroundColor"_sel, imp_cast(&backgroundColorImp), "@@:");
    class_addMethod(cls, "setBackgroundColor:"_sel, imp_cast(&setBackgroundColorImp), "v@:@");
    class_addMethod(cls, "autoresizingMask"_sel, imp_cast(&autoresizingMaskImp), "Q@:");
    class_addMethod(cls, "setAutoresizingMask:"_sel, imp_cast(&setAutoresizingMaskImp), "v@:Q");
    class_addMethod(cls, "isUserInteractionEnabled"_sel, imp_cast(&isUserInteractionEnabledImp), "B@:");
    class_addMethod(cls, "setUserInteractionEnabled:"_sel, imp_cast(&setUserInteractionEnabledImp), "v@:B");
}

// The share of a superview's size change that one part of a view takes:
// the flexible parts on an axis split the change equally.
struct AxisChange {
    double origin = 0;
    double size = 0;
};

AxisChange shareChange(double delta, bool flexibleLead, bool flexibleSize, bool flexibleTrail)
{
    // With a delta of 30 and a flexible leading margin and size, parts is 2 and each takes 15: the
    // origin moves by 15 and the size grows by 15. A flexible trailing margin only lowers the
    // share, since its own part shows up as the space left over.
    int parts = int(flexibleLead) + int(flexibleSize) + int(flexibleTrail);
    // With no flexible part the view keeps its place and size, and the division below never sees
    // zero.
    if (parts == 0 || delta == 0)
        return {};
    double share = delta / parts;
    return { flexibleLead ? share : 0, flexibleSize ? share : 0 };
}

} // namespace

OBJC_IMPLEMENT(UIView, NSObject, &setupUIView)

UIView::UIView() : layer_(CALayer::alloc()) { }

UIView::~UIView()
{
    // A subview may outlive its parent if someone else holds it, so its back pointer is cleared
    // and its layer detached before the parent's reference is given up.
    for (UIView* sub : subviews_) {
        sub->superview_ = nullptr;
        sub->layer_->removeFromSuperlayer();
        sub->release();
    }
    subviews_.clear();
    if (backgroundColor_)
        backgroundColor_->release();
    if (contentsImage_)
        contentsImage_->release();
    layer_->release();
}

id UIView::initWithFrameImp(id self, SEL, CGRect frame)
{
    // Calls the C++ setter directly, so a replaced setFrame: method does not run during
    // initialisation.
    reinterpret_cast<UIView*>(self)->setFrame(frame);
    return self;
}

// Sent as a message, so a subclass's or a replaced initWithFrame: is the one that runs.
UIView* UIView::initWithFrame(CGRect frame) { return objc_send<UIView*>(this, "initWithFrame:"_sel, frame); }

void UIView::setFrame(CGRect frame)
{
    // Read before the layer takes the new frame, as the old size is stored nowhere else. A pure
    // move leaves the size equal and the subviews untouched.
    CGSize oldSize = layer_->frame().size;
    layer_->setFrame(frame);
    if (oldSize != frame.size)
        resizeSubviews(oldSize);
}

void UIView::resizeSubviews(CGSize oldSize)
{
    CGSize newSize = layer_->frame().size;
    // A snapshot: laying out a subview never changes this list, but keep
    // the walk independent of it anyway.
    std::vector<UIView*> subs = subviews_;
    for (UIView* sub : subs)
        sub->autoresize(oldSize, newSize);
}

void UIView::autoresize(CGSize oldSuperSize, CGSize newSuperSize)
{
    UIViewAutoresizing m = autoresizingMask_;
    AxisChange h = shareChange(newSuperSize.width - oldSuperSize.width, m & UIViewAutoresizingFlexibleLeftMargin,
                               m & UIViewAutoresizingFlexibleWidth, m & UIViewAutoresizingFlexibleRightMargin);
    AxisChange v = shareChange(newSuperSize.height - oldSuperSize.height, m & UIViewAutoresizingFlexibleTopMargin,
                               m & UIViewAutoresizingFlexibleHeight, m & UIViewAutoresizingFlexibleBottomMargin);
    CGRect f = frame();
    f.origin.x += h.origin;
    f.origin.y += v.origin;
    // Clamping loses the excess: a flexible width of 20 that shrinks by 50 stops at 0, and growing
    // by 50 again gives 50, not 20.
    f.size.width = std::max(0.0, f.size.width + h.size);
    f.size.height = std::max(0.0, f.size.height + v.size);
    // Going through setFrame carries a size change on to this view's own subviews.
    setFrame(f);
}

UIView* UIView::hitTest(CGPoint point)
{
    // Failing here rules out the whole subtree, so the part of a subview that sticks out of its
    // superview can't be hit.
    if (isHidden() || !userInteractionEnabled_ || !CGRectContainsPoint(bounds(), point))
        return nullptr;
    // The last subview first, whatever the layers' z-positions: they order
    // the drawing only, as on the phone.
    std::vector<UIView*> order = subviews_;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        UIView* sub = *it;
        CGRect f = sub->frame();
        // The point moves into the subview's coordinates: (50, 40) against a subview at (30, 10)
        // becomes (20, 30).
        if (UIView* hit = sub->hitTest(CGPoint { point.x - f.origin.x, point.y - f.origin.y }))
            return hit;
    }
    return this;
}

void UIView::setBackgroundColor(UIColor* color)
{
    // The view holds the colour object until it is replaced or the view is destroyed; the layer is
    // handed only its CGColor.
    objc_assign(backgroundColor_, color);
    layer_->setBackgroundColor(color ? color->cgColor() : nullptr);
}

void UIView::setContentsImage(UIImage* image)
{
    objc_assign(contentsImage_, image);
    layer_->setContents(image ? reinterpret_cast<id>(image->cgImage()) : nil);
}

void UIViewSetContentsImageChangedInRect_np(UIView* view, UIImage* image, CGRect changed)
{
    // Replaces the held image just as setContentsImage does, but passes the layer the changed
    // rectangle along with the new contents.
    objc_assign(UIKitHostAccess::contentsImage(view), image);
    view->layer()->setContentsChangedInRect_np(image ? reinterpret_cast<id>(image->cgImage()) : nil, changed);
}

void UIView::addSubview(UIView* view)
{
    if (!view)
        return;
    // Refuses the view itself and its ancestors. A cycle would make this walk, and others that
    // follow superviews to the root, run forever.
    for (const UIView* v = this; v; v = v->superview_) {
        if (v == view)
            return;
    }
    // Retained first, because leaving the old parent releases what may be the last reference. This
    // retain then serves as the new parent's reference.
    view->retain();
    // Adding a view that is already a subview here moves it to the end of the list, where hitTest
    // tries it first.
    view->removeFromSuperview();
    view->superview_ = this;
    subviews_.push_back(view);
    layer_->addSublayer(view->layer_);
}

void UIView::removeFromSuperview()
{
    UIView* parent = superview_;
    if (!parent)
        return;
    auto& list = parent->subviews_;
    // The search result is used unchecked: a set superview_ means this view is in that parent's
    // list.
    list.erase(std::find(list.begin(), list.end(), this));
    layer_->removeFromSuperlayer();
    superview_ = nullptr;
    // Gives up the parent's reference last, since it may destroy this view; no member may be
    // touched after it.
    release();
}

NSArray* UIView::subviewsArray() const
{
    // The array is built from a copy, so later changes to the subviews don't show in one already
    // handed out.
    std::vector<id> items(subviews_.begin(), subviews_.end());
    return NSArray::arrayWithVector(items);
}
