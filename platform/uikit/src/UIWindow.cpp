/*
 * Keeps a list of the living windows, builds windows through replaceable Objective-C initialisers,
 * and routes a single touch at a time to views. A window joins the list in its constructor and
 * leaves it in its destructor, and the screen renderer and touch delivery both find windows there.
 * A touch picks its target when it begins; later phases go to that same view, wherever the point
 * has moved, until the touch ends or is cancelled.
 */
#include <UIKit/UIWindow.h>

#include <UIKit/UIKitHost_np.h>

#include "GeometryEncoding.h"
#include "UIKitHostAccess.h"

#include <Foundation/NSString.h>

#include <algorithm>
#include <cmath>

namespace {

// Incremented before use, so the first window gets 1.
unsigned long nextSerial = 0;
UIWindow* currentKeyWindow = nullptr;

std::vector<UIWindow*>& live()
{
    // Never deleted, so a window destroyed while the program exits can still take itself off the
    // list.
    static auto* windows = new std::vector<UIWindow*>;
    return *windows;
}

} // namespace

// The window's table methods. A friend of UIWindow, so the common-init
// methods can set up its private state.
struct UIWindowTable {
    static id initWithFrame(id self, SEL sel, CGRect frame)
    {
        // UIView's function is called directly; sending initWithFrame: to self would come straight
        // back here.
        UIView::initWithFrameImp(self, sel, frame);
        objc_send<void>(self, "_commonInit"_sel);
        return self;
    }

    static id initWithFrameDebugNameScene(id self, SEL sel, CGRect frame, id debugName, id scene)
    {
        UIView::initWithFrameImp(self, sel, frame);
        // The setup step goes by message so that a replacement of it runs. The implementation here
        // stores the debug name and ignores the flag and the scene.
        objc_send<void>(self, "_commonInitAttachedWindow:debugName:scene:"_sel, false, debugName, scene);
        return self;
    }

    // Nothing to set up beyond what the constructor did: the window is on
    // the main screen until told otherwise.
    static void commonInit(id self, SEL) { reinterpret_cast<UIWindow*>(self)->screen_ = nullptr; }

    static void commonInitAttachedWindow(id self, SEL, bool, id debugName, id)
    {
        UIWindow* window = reinterpret_cast<UIWindow*>(self);
        window->screen_ = nullptr;
        objc_assign(window->debugName_, reinterpret_cast<NSString*>(debugName));
    }

    // UIWindow's own, so a replacement of UIWindow's dealloc has an
    // implementation to save and call; it hands on to the superclass's.
    static void dealloc(id self, SEL sel)
    {
        // Looked up from UIView, not from the object's own class, where the search would find this
        // method again and recurse without end. Looking it up on each call also picks up a
        // replaced superclass dealloc.
        auto super = reinterpret_cast<void (*)(id, SEL)>(class_getMethodImplementation(UIView::class_(), sel));
        super(self, sel);
    }

    static void setup(Class cls)
    {
        class_addMethod(cls, "initWithFrame:"_sel, imp_cast(&initWithFrame), "@@:" ENCODE_CGRECT);
        class_addMethod(cls, "_initWithFrame:debugName:scene:"_sel, imp_cast(&initWithFrameDebugNameScene),
                        "@@:" ENCODE_CGRECT "@@");
        class_addMethod(cls, "_commonInit"_sel, imp_cast(&commonInit), "v@:");
        class_addMethod(cls, "_commonInitAttachedWindow:debugName:scene:"_sel, imp_cast(&commonInitAttachedWindow),
                        "v@:B@@");
        class_addMethod(cls, "dealloc"_sel, imp_cast(&dealloc), "v@:");
    }
};

OBJC_IMPLEMENT(UIWindow, UIView, &UIWindowTable::setup)

UIWindow::UIWindow() : serial_(++nextSerial) { live().push_back(this); }

UIWindow::~UIWindow()
{
    auto& windows = live();
    windows.erase(std::find(windows.begin(), windows.end(), this));
    // The key window is not retained, so the pointer must be cleared before the window is gone.
    if (currentKeyWindow == this)
        currentKeyWindow = nullptr;
    if (debugName_)
        debugName_->release();
}

UIWindow* UIWindow::initWithFrame(CGRect frame) { return objc_send<UIWindow*>(this, "initWithFrame:"_sel, frame); }

UIWindow* UIWindow::initWithScene_np(CGRect frame, NSString* debugName, id scene)
{
    return objc_send<UIWindow*>(this, "_initWithFrame:debugName:scene:"_sel, frame, reinterpret_cast<id>(debugName),
                                scene);
}

double UIWindow::renderScale() const { return screen()->renderScale_np(); }

void UIWindow::makeKeyAndVisible()
{
    setHidden(false);
    currentKeyWindow = this;
}

UIWindow* UIWindow::keyWindow() { return currentKeyWindow; }

UIImage* UIWindow::renderImage() const
{
    double scale = renderScale();
    CAPixelBuffer buffer = CARenderLayerTree(layer(), scale);
    return UIImage::imageWithPixels_np(buffer.width, buffer.height, std::move(buffer.rgba), scale);
}

const std::vector<UIWindow*>& UIWindow::liveWindows() { return live(); }

Class UIWindowRegisterSubclass_np(const char* name, Class superclass)
{
    if (!name)
        return nullptr;
    // Follows the superclass chain, so UIWindow itself and indirect subclasses count as well.
    auto isWindowKind = [](Class cls) {
        for (Class c = cls; c; c = class_getSuperclass(c)) {
            if (c == UIWindow::class_())
                return true;
        }
        return false;
    };
    if (!superclass)
        superclass = UIWindow::class_();
    // A name already registered is settled first: its class is returned if it is a window kind,
    // whichever superclass was asked for, so repeated calls give the same class.
    if (Class existing = objc_getClass(name))
        return isWindowKind(existing) ? existing : nullptr;
    if (!isWindowKind(superclass))
        return nullptr;
    Class cls = objc_allocateClassPair(superclass, name, 0);
    if (!cls)
        return nullptr;
    objc_registerClassPair(cls);
    return cls;
}

namespace {

// The view that takes the touch in progress (retained), or nil.
UIView* touchTarget = nullptr;

void deliverTouch(UIView* target, UITouchPhase phase, CGPoint screenPoint)
{
    // The target's window is its root view; its origin on the screen and
    // the target's place in it give the point in the target's coordinates.
    const UIView* root = target;
    while (root->superview())
        root = root->superview();
    CGPoint origin = root->frame().origin;
    CGRect inRoot = target->frameInRoot();
    // For a window at (0, 20) and a target at (10, 30) inside it, origin becomes (10, 50), and a
    // touch at (15, 60) reaches the handler as (5, 10). If the target is the window, its frame's
    // origin is enough.
    if (target != root) {
        origin.x += inRoot.origin.x;
        origin.y += inRoot.origin.y;
    }
    // A copy, as the handler may replace itself.
    UIViewTouchHandler_np handler = UIKitHostAccess::touchHandler(target);
    // A handler removed during a touch leaves the later phases undelivered, but the view stays the
    // target until the touch ends.
    if (handler)
        handler(phase, CGPoint { screenPoint.x - origin.x, screenPoint.y - origin.y });
}

void endTouch(UITouchPhase phase, CGPoint screenPoint)
{
    UIView* target = touchTarget;
    // Cleared before the handler runs, so a touch sent from inside it finds none in progress. The
    // reference is dropped only once the handler has returned.
    touchTarget = nullptr;
    if (!target)
        return;
    deliverTouch(target, phase, screenPoint);
    target->release();
}

} // namespace

bool UIWindowSendTouch_np(UIScreen* screen, UITouchPhase phase, CGPoint screenPoint)
{
    if (!std::isfinite(screenPoint.x) || !std::isfinite(screenPoint.y))
        return false;
    if (phase == UITouchPhaseMoved || phase == UITouchPhaseStationary) {
        if (!touchTarget)
            return false;
        // Held across the handler, which may tear the view's tree down.
        UIView* target = touchTarget;
        target->retain();
        deliverTouch(target, phase, screenPoint);
        target->release();
        return true;
    }
    if (phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled) {
        // Noted beforehand, as endTouch clears the target.
        bool had = touchTarget != nullptr;
        endTouch(phase, screenPoint);
        return had;
    }
    if (phase != UITouchPhaseBegan)
        return false;
    // A touch still in progress is cancelled first, at the new point; overwriting its target would
    // leak the reference held on it. The windows are listed only afterwards, since that handler
    // may change them.
    endTouch(UITouchPhaseCancelled, screenPoint);

    std::vector<UIWindow*> shown = UIScreenRenderer_np::shownWindows(screen);
    // The list runs from bottom to top, so it is walked backwards to try the frontmost window
    // first.
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        CGPoint origin = (*it)->frame().origin;
        UIView* hit = (*it)->hitTest(CGPoint { screenPoint.x - origin.x, screenPoint.y - origin.y });
        if (!hit)
            continue;
        // Climbs from the deepest view hit to the nearest one with a handler. If there is none up
        // to the window, the touch is dropped: a window that was hit hides those below it.
        while (hit && !UIKitHostAccess::touchHandler(hit))
            hit = hit->superview();
        if (!hit)
            return false;
        // This reference is held until endTouch releases it. The target is set before the handler
        // runs, so further phases sent from inside it reach this view.
        hit->retain();
        touchTarget = hit;
        deliverTouch(hit, UITouchPhaseBegan, screenPoint);
        return true;
    }
    return false;
}

void UIViewSetTouchHandler_np(UIView* view, UIViewTouchHandler_np handler)
{
    // An empty handler takes the view out of touch handling, and new touches on it climb to its
    // superviews.
    if (view)
        UIKitHostAccess::touchHandler(view) = std::move(handler);
}
