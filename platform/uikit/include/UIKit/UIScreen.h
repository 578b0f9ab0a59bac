// UIScreen: the device's one screen, its size in points and its scale
// (pixels per point).
//
// The main screen starts as 375 × 667 points at scale 2 (750 × 1334
// pixels); a host sets its own (UIScreenConfigureMainScreen_np,
// UIKitHost_np.h) before it makes windows. "scale", "bounds" and "mainScreen" are table methods, so code
// can test instancesRespondToSelector: and send them by name.
#pragma once

#include <objc/NSObject.h>

#include <CoreGraphics/CGGeometry_np.h>

class UIScreen : public NSObject {
    OBJC_INTERFACE(UIScreen)
public:
    // The shared screen, never released. Also the class method "mainScreen".
    static UIScreen* mainScreen();

    // Also the table message "scale" (while it is offered).
    double scale() const { return scale_; }
    // The scale windows are drawn at: scale(), or 1 when that is not a
    // positive finite number.
    double renderScale_np() const;
    // {0, 0, size in points}.
    CGRect bounds() const { return CGRect { CGPoint {}, size_ }; }

private:
    friend struct UIKitHostAccess;
    double scale_ = 2;
    CGSize size_ { 375, 667 };
};
