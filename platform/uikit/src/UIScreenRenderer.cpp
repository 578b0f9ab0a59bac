/*
 * Draws a screen's visible windows, lowest level first, into one pixel buffer. The buffer's size
 * comes from the screen's bounds and render scale, and a buffer that doesn't fit is replaced
 * before drawing. The window order is worked out separately, so other callers can use the same
 * stacking.
 */
#include <UIKit/UIKitHost_np.h>

#include <UIKit/UIWindow.h>

#include <algorithm>

std::vector<UIWindow*> UIScreenRenderer_np::shownWindows(UIScreen* screen)
{
    // Creation order is the live list's order; the stable sort keeps it
    // among windows of one level.
    std::vector<UIWindow*> shown;
    for (UIWindow* window : UIWindow::liveWindows()) {
        if (window->screen() == screen && !window->isHidden())
            shown.push_back(window);
    }
    std::stable_sort(shown.begin(), shown.end(),
                     [](const UIWindow* a, const UIWindow* b) { return a->windowLevel() < b->windowLevel(); });
    return shown;
}

CAPixelBuffer UIScreenRenderer_np::renderScreen(UIScreen* screen)
{
    CAPixelBuffer frame;
    renderScreenInto_np(screen, frame);
    return frame;
}

bool UIScreenRenderer_np::renderScreenInto_np(UIScreen* screen, CAPixelBuffer& frame, const CAPixelRect_np* damage)
{
    if (!screen)
        return false;
    double scale = screen->renderScale_np();
    size_t w = 0, h = 0;
    if (!CAPixelSizeOf_np(screen->bounds().size, scale, w, h)) {
        frame = {};
        return false;
    }
    // The byte count is checked as well, at four per pixel: a 2 by 3 frame needs 24. A replaced
    // buffer holds none of the earlier picture, so the damage limit is dropped and the whole frame
    // is drawn.
    if (frame.width != w || frame.height != h || frame.rgba.size() != frame.width * frame.height * 4) {
        frame = CAPixelBuffer::make(w, h);
        damage = nullptr;
    }
    std::vector<CALayerPlacement_np> stack;
    for (UIWindow* window : shownWindows(screen))
        stack.push_back(CALayerPlacement_np { window->layer(), window->frame().origin });
    // All windows in one pass over the screen, over opaque black.
    const uint8_t black[4] = { 0, 0, 0, 255 };
    CARenderLayerStackInto_np(stack, scale, frame, damage, black);
    return true;
}
