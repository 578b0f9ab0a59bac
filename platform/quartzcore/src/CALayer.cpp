#include <QuartzCore/CALayer.h>

#include <algorithm>
#include <cmath>

namespace {

CALayer* asLayer(id self) { return reinterpret_cast<CALayer*>(self); }

// The most rectangles a root keeps before merging them into one.
constexpr size_t kMaxDamageRects = 8;

bool isFinite(const CGRect& r)
{
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width)
        && std::isfinite(r.size.height);
}

// Draws nothing: no area (a NaN rectangle is kept, and read as anywhere).
bool isEmptyArea(const CGRect& r) { return r.size.width <= 0 || r.size.height <= 0; }

// The bounding box of both; an empty one counts for nothing, and a rectangle
// that is not finite makes the result not finite.
CGRect unite(const CGRect& a, const CGRect& b)
{
    if (isEmptyArea(a))
        return b;
    if (isEmptyArea(b))
        return a;
    if (!isFinite(a) || !isFinite(b)) {
        double nan = std::nan("");
        return CGRect { CGPoint { nan, nan }, CGSize { nan, nan } };
    }
    double x0 = std::min(a.origin.x, b.origin.x), y0 = std::min(a.origin.y, b.origin.y);
    double x1 = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
    double y1 = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return CGRect { CGPoint { x0, y0 }, CGSize { x1 - x0, y1 - y0 } };
}

CGRect offset(CGRect r, CGPoint by)
{
    r.origin.x += by.x;
    r.origin.y += by.y;
    return r;
}

bool sameZ(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

double zPositionImp(id self, SEL) { return asLayer(self)->zPosition(); }
void setZPositionImp(id self, SEL, double z) { asLayer(self)->setZPosition(z); }
id compositingFilterImp(id self, SEL) { return asLayer(self)->compositingFilter(); }
void setCompositingFilterImp(id self, SEL, id filter)
{
    asLayer(self)->setCompositingFilter(reinterpret_cast<CAFilter*>(filter));
}

void setupCALayer(Class cls)
{
    class_addMethod(cls, "zPosition"_sel, imp_cast(&zPositionImp), "d@:");
    class_addMethod(cls, "setZPosition:"_sel, imp_cast(&setZPositionImp), "v@:d");
    class_addMethod(cls, "compositingFilter"_sel, imp_cast(&compositingFilterImp), "@@:");
    class_addMethod(cls, "setCompositingFilter:"_sel, imp_cast(&setCompositingFilterImp), "v@:@");
}

} // namespace

OBJC_IMPLEMENT(CALayer, NSObject, &setupCALayer)

CALayer::~CALayer()
{
    for (CALayer* sub : sublayers_) {
        sub->superlayer_ = nullptr;
        sub->release();
    }
    sublayers_.clear();
    if (compositingFilter_)
        compositingFilter_->release();
    if (backgroundColor_)
        backgroundColor_->release();
    if (contents_)
        objc_release(contents_);
}

CALayer* CALayer::layer()
{
    CALayer* layer = CALayer::alloc();
    layer->autorelease();
    return layer;
}

void CALayer::setFrame(CGRect frame)
{
    if (frame == frame_)
        return;
    if (!superlayer_ || frame.origin == frame_.origin) {
        // The sublayers stay where they are; only this layer's own drawing
        // is stretched over a new size. A root's origin places the whole
        // tree, which is its drawer's business.
        markDamage(bounds());
        frame_ = frame;
        markDamage(bounds());
        return;
    }
    markSubtree();
    frame_ = frame;
    markSubtree();
}

void CALayer::setZPosition(double z)
{
    if (sameZ(z, zPosition_))
        return;
    zPosition_ = z;
    // Only where the subtree overlaps its siblings can the order matter.
    markSubtree();
}

void CALayer::setHidden(bool hidden)
{
    if (hidden == hidden_)
        return;
    if (hidden)
        markSubtree();
    hidden_ = hidden;
    if (!hidden)
        markSubtree();
}

void CALayer::setCompositingFilter(CAFilter* filter)
{
    if (filter == compositingFilter_)
        return;
    objc_assign(compositingFilter_, filter);
    markSubtree();
}

void CALayer::setBackgroundColor(CGColor* color)
{
    if (color == backgroundColor_)
        return;
    objc_assign(backgroundColor_, color);
    markDamage(bounds());
}

void CALayer::setContents(id contents)
{
    if (contents == contents_)
        return;
    objc_assign(contents_, contents);
    markDamage(bounds());
}

void CALayer::setContentsChangedInRect_np(id contents, CGRect changed)
{
    if (contents != contents_)
        objc_assign(contents_, contents);
    markDamage(changed);
}

CGRect CALayer::subtreeExtent() const
{
    CGRect extent = bounds();
    for (const CALayer* sub : sublayers_) {
        if (!sub->hidden_)
            extent = unite(extent, offset(sub->subtreeExtent(), sub->frame_.origin));
    }
    return extent;
}

void CALayer::markSubtree() { markDamage(subtreeExtent()); }

void CALayer::markDamage(CGRect rect)
{
    if (isEmptyArea(rect))
        return;
    // A change under a hidden layer draws nothing.
    CALayer* root = this;
    for (; root->superlayer_; root = root->superlayer_) {
        if (root->hidden_)
            return;
        rect = offset(rect, root->frame_.origin);
    }
    if (root->hidden_)
        return;
    std::vector<CGRect>& damage = root->damage_;
    for (CGRect& kept : damage) {
        CGRect both = unite(kept, rect);
        if (both == kept)
            return;
    }
    if (damage.size() < kMaxDamageRects) {
        damage.push_back(rect);
        return;
    }
    CGRect all = rect;
    for (const CGRect& kept : damage)
        all = unite(all, kept);
    damage.assign(1, all);
}

std::vector<CGRect> CALayer::takeDamage_np()
{
    std::vector<CGRect> taken;
    taken.swap(damage_);
    return taken;
}

CGImage* CALayer::contentsImage() const
{
    if (!contents_)
        return nullptr;
    auto* object = reinterpret_cast<NSObject*>(contents_);
    return object->isKindOfClass(CGImage::class_()) ? static_cast<CGImage*>(object) : nullptr;
}

std::vector<CALayer*> CALayer::sublayersInDrawingOrder() const
{
    std::vector<CALayer*> order = sublayers_;
    // NaN would break the ordering the sort needs; it counts as 0.
    auto key = [](const CALayer* l) { return std::isnan(l->zPosition_) ? 0.0 : l->zPosition_; };
    std::stable_sort(order.begin(), order.end(), [&](const CALayer* a, const CALayer* b) { return key(a) < key(b); });
    return order;
}

void CALayer::addSublayer(CALayer* layer)
{
    if (!layer)
        return;
    for (const CALayer* l = this; l; l = l->superlayer_) {
        if (l == layer)
            return;
    }
    layer->retain();
    layer->removeFromSuperlayer();
    layer->superlayer_ = this;
    sublayers_.push_back(layer);
    // What it recorded as a root of its own is now part of this tree's
    // damage, as all of it is.
    layer->damage_.clear();
    layer->markSubtree();
}

void CALayer::removeFromSuperlayer()
{
    CALayer* parent = superlayer_;
    if (!parent)
        return;
    markSubtree();
    auto& list = parent->sublayers_;
    list.erase(std::find(list.begin(), list.end(), this));
    superlayer_ = nullptr;
    damage_.clear();
    release();
}

CGRect CALayer::frameInRoot() const
{
    if (!superlayer_)
        return bounds();
    CGRect r = frame_;
    for (const CALayer* l = superlayer_; l->superlayer_; l = l->superlayer_) {
        r.origin.x += l->frame_.origin.x;
        r.origin.y += l->frame_.origin.y;
    }
    return r;
}
