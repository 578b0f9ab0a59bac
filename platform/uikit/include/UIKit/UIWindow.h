// UIWindow: the root of a view tree, shown on a screen.
//
// Initialisation. Exactly one of the two common-init methods runs for each
// window, sent through the method table so replacements see it:
//   - initWithFrame: (a plain window, e.g. a status bar or alert window)
//     runs "_commonInit";
//   - initWithScene_np (a window attached to a scene: an app's main window)
//     sends "_initWithFrame:debugName:scene:", which runs
//     "_commonInitAttachedWindow:debugName:scene:" with (NO, debugName,
//     scene): a BOOL, then two objects.
// Neither calls the other, so no window runs both. Both run after the frame
// is set, so the window's bounds are known inside them.
//
// Window classes are found by name. Subclasses that a host needs
// (UITextEffectsWindow, UIStatusBarWindow, ...) are made at run time with
// UIWindowRegisterSubclass_np (UIKitHost_np.h); their instances share UIWindow's storage and
// are made with class_createInstance(cls, 0), then an initialiser above.
//
// Destruction: "dealloc" is UIWindow's own table method (replaceable); it
// takes the window off the live list and tears it down, releasing its
// subviews.
//
// Unlike a phone, a window is shown as made (not hidden); makeKeyAndVisible
// shows it and makes it the key window.
#pragma once

#include <QuartzCore/CARenderer.h>
#include <UIKit/UIScreen.h>
#include <UIKit/UIView.h>

#include <vector>

class NSString;

class UIWindow : public UIView {
    OBJC_INTERFACE(UIWindow)
public:
    // Sends "initWithFrame:" through the table: sets the frame, then sends
    // "_commonInit". Returns the receiver.
    UIWindow* initWithFrame(CGRect frame);
    // Sends "_initWithFrame:debugName:scene:" through the table: sets the
    // frame, then sends "_commonInitAttachedWindow:debugName:scene:" with
    // NO, `debugName` and `scene` (either may be nil). Returns the receiver.
    UIWindow* initWithScene_np(CGRect frame, NSString* debugName, id scene = nullptr);

    // The screen the window is shown on; the main screen unless set.
    UIScreen* screen() const { return screen_ ? screen_ : UIScreen::mainScreen(); }
    void setScreen(UIScreen* screen) { screen_ = screen; }
    // Pixels per point for rendering: the screen's scale, or 1 when that is
    // not a positive finite number.
    double renderScale() const;

    // Windows are stacked by level, then by creation.
    double windowLevel() const { return windowLevel_; }
    void setWindowLevel(double level) { windowLevel_ = level; }

    void makeKeyAndVisible();
    bool isKeyWindow() const { return keyWindow() == this; }
    // The key window, or nil (not retained).
    static UIWindow* keyWindow();

    // The debug name given to initWithScene_np (retained), or nil.
    NSString* debugName() const { return debugName_; }

    // Renders the window's view tree at its render scale (or `scale`): a
    // transparent buffer of ceil(bounds size × scale) pixels.
    CAPixelBuffer renderPixels() const { return CARenderLayerTree(layer(), renderScale()); }
    CAPixelBuffer renderPixelsAtScale(double scale) const { return CARenderLayerTree(layer(), scale); }
    // The same as an autoreleased image at the render scale.
    UIImage* renderImage() const;

    // Every window alive, not retained, in creation order.
    static const std::vector<UIWindow*>& liveWindows();
    // The order windows were made in, never reused.
    unsigned long serial_np() const { return serial_; }

protected:
    UIWindow();
    ~UIWindow();

private:
    friend struct UIWindowTable;
    UIScreen* screen_ = nullptr;
    NSString* debugName_ = nullptr;
    double windowLevel_ = 0;
    unsigned long serial_ = 0;
};
