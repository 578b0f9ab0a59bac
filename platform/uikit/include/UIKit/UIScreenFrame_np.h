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
#pragma once

#include <QuartzCore/CARenderer.h>
#include <UIKit/UIScreen.h>

#include <vector>

class UIWindow;

class UIScreenFrame_np {
public:
    // Brings the frame up to date with `screen`. `drawn` gets the pixel
    // rectangles drawn again (none when nothing changed), not overlapping.
    // False, with an empty frame, when the screen has no pixels to draw.
    bool update(UIScreen* screen, std::vector<CAPixelRect_np>& drawn);
    // What update() would draw, taken without drawing it, for a caller
    // that keeps the frame itself (in a frame buffer's slot, say) and draws
    // `changed` into it with UIScreenRenderer_np::renderScreenIntoPixels_np:
    // the rectangles (all of the frame when the windows shown, their order,
    // their origins, the scale or the size changed), and the frame's size.
    // The frame this object keeps is left as it is. False when the screen
    // has no pixels to draw.
    bool takeChanges(UIScreen* screen, std::vector<CAPixelRect_np>& changed, size_t& pixelWidth, size_t& pixelHeight);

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
    // The size the last changes were taken for.
    size_t width_ = 0, height_ = 0;
};
