// UIScreenRenderer_np: the whole screen composited from its windows.
//
// A screen shows the windows on it that are not hidden, stacked by level
// and then by creation, each at its frame's origin, over opaque black, at
// the screen's render scale. UIScreenFrame_np keeps such a frame between
// run-loop turns; these draw one on demand.
#pragma once

#include <QuartzCore/CARenderer.h>
#include <UIKit/UIScreen.h>

#include <vector>

class UIWindow;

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
    // The same into `width` × `height` pixels the caller owns (rows width ×
    // 4 bytes apart), such as a frame buffer's slot; false, drawing
    // nothing, when the screen's pixels are not of that size.
    static bool renderScreenIntoPixels_np(UIScreen* screen, uint8_t* pixels, size_t width, size_t height,
                                          const CAPixelRect_np* damage = nullptr);
};
