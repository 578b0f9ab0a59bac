#include <QuartzCore/CALayer.h>

#include <algorithm>
#include <cmath>

namespace {

CALayer* asLayer(id self) { return reinterpret_cast<CALayer*>(self); }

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

void CALayer::setCompositingFilter(CAFilter* filter) { objc_assign(compositingFilter_, filter); }

void CALayer::setBackgroundColor(CGColor* color) { objc_assign(backgroundColor_, color); }

void CALayer::setContents(id contents) { objc_assign(contents_, contents); }

CGImage* CALayer::contentsImage() const
{
    if (!contents_)
        return nullptr;
    auto* object = reinterpret_cast<NSObject*>(contents_);
    if (object->isKindOfClass(CGImage::class_()))
        return static_cast<CGImage*>(object);
    if (class_respondsToSelector(object_getClass(contents_), "CGImage"_sel))
        return objc_send<CGImage*>(contents_, "CGImage"_sel);
    return nullptr;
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
}

void CALayer::removeFromSuperlayer()
{
    CALayer* parent = superlayer_;
    if (!parent)
        return;
    auto& list = parent->sublayers_;
    list.erase(std::find(list.begin(), list.end(), this));
    superlayer_ = nullptr;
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
