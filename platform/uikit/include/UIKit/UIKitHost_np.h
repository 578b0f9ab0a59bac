// UIKit's host hooks: what the process that hosts the platform (the
// device's SpringBoard, app and panel hosts, a test) sets before the code it
// runs starts, and how it hands UIKit what the phone's system would: the
// application object's class and its URL opening, the screen's size and
// scale, the screenshot, touches, and the screen's frames to commit.
//
// A set of functions and the two screen types, not a table of hooks: each
// hook is set or called at its own moment (the screen before any window,
// a touch whenever one comes), a host uses only the few it needs, and a
// test replaces one without touching the others. Foundation's hooks below
// (the main bundle, the log's name, the device root, the run loop) come
// with it.
#pragma once

#include <Foundation/FoundationHost_np.h>
#include <Foundation/NSURL.h>
#include <QuartzCore/CARenderer.h>
#include <UIKit/UIImage.h>
#include <UIKit/UIScreen.h>
#include <UIKit/UIView.h>

#include <functional>
#include <string>
#include <vector>

class UIWindow;

// The application object (UIApplication.h).

// The principal class, UIApplication or a subclass of it, whose instance
// sharedApplication makes. False, and nothing changed, for another class or
// once the application object exists.
bool UIApplicationSetPrincipalClass_np(Class cls);

// What openURL: does with a URL (it returns the opener's answer; false with
// no opener), called on the calling thread. An empty function removes it.
void UIApplicationSetURLOpener_np(std::function<bool(NSURL*)> opener);

// What this app does with a URL it is asked to open, with the bundle
// identifier of the app that opened it. An empty function removes it.
using UIApplicationOpenedURLHandler_np = std::function<void(NSURL* url, const std::string& sourceApplication)>;
void UIApplicationSetOpenedURLHandler_np(UIApplicationOpenedURLHandler_np handler);

// This app is asked to open `url` on behalf of `sourceApplication`. False
// when the url is nil or no handler is installed.
bool UIApplicationReceiveOpenedURL_np(NSURL* url, const std::string& sourceApplication);

// The screen (UIScreen.h).

// The main screen's size in points and its scale, set before the host makes
// windows. A scale that is not a positive finite number is stored as given
// (hosts test that path) but the compositor then renders at 1.
void UIScreenConfigureMainScreen_np(CGSize points, double scale);

// Whether UIScreen instances answer "scale" through the table: false
// removes the table method, true adds it back. The C++ member scale()
// works either way. On by default.
void UIScreenSetRespondsToScale_np(bool responds);

// What _UICreateScreenUIImage (UIGetScreenImage.h) returns. The provider
// hands over an image owned by the caller (count one) or nil. An empty
// function removes it, and the screenshot then fails (nil).
void UISetScreenImageProvider_np(std::function<UIImage*()> provider);

// Windows (UIWindow.h).

// Returns the window class named `name`, making and registering it under
// `superclass` (UIWindow when nil) the first time: the window classes a
// process of the phone has (UITextEffectsWindow, UIStatusBarWindow, ...),
// which code there finds by name. nil when the name belongs to a class that
// is not a UIWindow kind, or `superclass` is not one.
Class UIWindowRegisterSubclass_np(const char* name, Class superclass = nullptr);

// Touches.

// What `view` does with a touch, the point in the view's own coordinates.
// A touch goes to the view that hit testing found at its start, or to the
// nearest view above it that has a handler; every later stage of that touch
// goes to the same view (see UIWindowSendTouch_np). An empty function
// removes it.
using UIViewTouchHandler_np = std::function<void(UITouchPhase phase, CGPoint point)>;
void UIViewSetTouchHandler_np(UIView* view, UIViewTouchHandler_np handler);

// setContentsImage for an image that draws as the view's current one does
// outside `changed` (the view's coordinates): only that is drawn again.
void UIViewSetContentsImageChangedInRect_np(UIView* view, UIImage* image, CGRect changed);

// One stage of the screen's one touch, at a point of the screen in points.
// A touch begins in the front-most window on `screen` (by level, then
// creation) whose view tree hit-tests the point to a view; the view, or the
// nearest view above it with a touch handler, takes that touch and every
// later stage of it until it ends or is cancelled, wherever the point
// moves. A touch that begins while another is in progress cancels the
// earlier one first. False when no view takes the touch (it then goes
// nowhere).
bool UIWindowSendTouch_np(UIScreen* screen, UITouchPhase phase, CGPoint screenPoint);

// UIScreenRenderer_np: the whole screen composited from its windows.
//
// A screen shows the windows on it that are not hidden, stacked by level
// and then by creation, each at its frame's origin, over opaque black, at
// the screen's render scale. UIScreenFrame_np keeps such a frame between
// run-loop turns; these draw one on demand.
struct UIScreenRenderer_np {
    // The windows on `screen` that are not hidden, bottom to top: by level,
    // then creation. Not retained.
    static std::vector<UIWindow*> shownWindows(UIScreen* screen);
    // The screen as shown, in a new buffer.
    static CAPixelBuffer renderScreen(UIScreen* screen);
    // The same into a frame the caller keeps between frames, so a frame
    // costs no allocation: only the pixels in `damage` are drawn again (all
    // of them when absent, or when the frame had another size, which it is
    // then given). False, with an empty frame, when the screen has no
    // pixels to draw.
    static bool renderScreenInto_np(UIScreen* screen, CAPixelBuffer& frame, const CAPixelRect_np* damage = nullptr);
};

// UIScreenFrame_np: the screen as a process commits it, kept between
// run-loop turns and redrawn only where something changed.
//
// update() takes the damage every window on the screen recorded (see
// CALayer.h), moves it to the screen's pixels and redraws just those
// rectangles, over opaque black as UIScreenRenderer_np::renderScreen does;
// when the shown windows, their order, their origins, the scale or the size
// changed since the last update, it redraws everything. A turn in which
// nothing changed draws nothing. After each update the frame holds exactly
// what UIScreenRenderer_np::renderScreen would give.
//
// The windows' damage is taken, not copied, so a process keeps one of
// these per screen: the one that commits frames.
class UIScreenFrame_np {
public:
    // Brings the frame up to date with `screen`. `drawn` gets the pixel
    // rectangles drawn again (none when nothing changed), not overlapping.
    // False, with an empty frame, when the screen has no pixels to draw.
    bool update(UIScreen* screen, std::vector<CAPixelRect_np>& drawn);

    const CAPixelBuffer& pixels() const { return frame_; }

private:
    // One window as shown at the last update, bottom to top.
    struct Shown {
        const UIWindow* window;
        unsigned long serial;
        CGPoint origin;
        bool operator==(const Shown&) const = default;
    };

    CAPixelBuffer frame_;
    std::vector<Shown> shown_;
    double scale_ = 0;
};
