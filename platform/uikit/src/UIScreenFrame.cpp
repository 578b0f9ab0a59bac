#include <UIKit/UIKitHost_np.h>

#include <UIKit/UIWindow.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Pixels [x0, x1) × [y0, y1).
struct Area {
    long x0, y0, x1, y1;
    bool overlaps(const Area& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    Area unite(const Area& o) const
    {
        return { std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1) };
    }
};

// The pixels a rectangle in points may touch (a pixel is covered when its
// centre is inside, so rounding outwards never misses one), clamped to the
// frame; nullopt when it is not finite, which stands for anywhere.
std::optional<Area> pixelsTouched(CGRect r, CGPoint origin, double scale, long width, long height)
{
    double x0 = (origin.x + r.origin.x) * scale, y0 = (origin.y + r.origin.y) * scale;
    double x1 = x0 + r.size.width * scale, y1 = y0 + r.size.height * scale;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return std::nullopt;
    auto clampTo = [](double v, long limit) { return static_cast<long>(std::clamp(v, 0.0, double(limit))); };
    return Area { clampTo(std::floor(x0), width), clampTo(std::floor(y0), height), clampTo(std::ceil(x1), width),
                  clampTo(std::ceil(y1), height) };
}

} // namespace

bool UIScreenFrame_np::update(UIScreen* screen, std::vector<CAPixelRect_np>& drawn)
{
    drawn.clear();
    if (!screen) {
        frame_ = {};
        return false;
    }
    double scale = screen->renderScale_np();
    size_t w = 0, h = 0;
    if (!CAPixelSizeOf_np(screen->bounds().size, scale, w, h)) {
        frame_ = {};
        shown_.clear();
        return false;
    }
    long width = static_cast<long>(w), height = static_cast<long>(h);

    // The windows as the screen renderer stacks them.
    std::vector<UIWindow*> windows = UIScreenRenderer_np::shownWindows(screen);
    std::vector<Shown> shown;
    for (UIWindow* window : windows)
        shown.push_back(Shown { window, window->serial_np(), window->frame().origin });

    bool all = frame_.width != size_t(width) || frame_.height != size_t(height) || scale != scale_ || shown != shown_;
    std::vector<Area> areas;
    // Every window's damage is taken, the hidden ones' too: what changed in
    // a hidden window is drawn whole when it is shown again.
    for (UIWindow* window : UIWindow::liveWindows()) {
        if (window->screen() != screen)
            continue;
        std::vector<CGRect> damage = window->layer()->takeDamage_np();
        if (all || window->isHidden())
            continue;
        for (const CGRect& r : damage) {
            auto area = pixelsTouched(r, window->frame().origin, scale, width, height);
            if (!area) {
                all = true;
                break;
            }
            if (area->x0 < area->x1 && area->y0 < area->y1)
                areas.push_back(*area);
        }
    }
    shown_ = std::move(shown);
    scale_ = scale;
    if (all)
        areas.assign(1, Area { 0, 0, width, height });
    // Overlapping rectangles are drawn once, as their bounding box.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < areas.size() && !merged; ++i)
            for (size_t j = i + 1; j < areas.size() && !merged; ++j)
                if (areas[i].overlaps(areas[j])) {
                    areas[i] = areas[i].unite(areas[j]);
                    areas.erase(areas.begin() + long(j));
                    merged = true;
                }
    }
    // The screen renderer draws each rectangle (and gives a frame of another
    // size its new size, drawing it whole), so the frame is what it would
    // render.
    for (const Area& a : areas) {
        CAPixelRect_np rect { size_t(a.x0), size_t(a.y0), size_t(a.x1 - a.x0), size_t(a.y1 - a.y0) };
        UIScreenRenderer_np::renderScreenInto_np(screen, frame_, &rect);
        drawn.push_back(rect);
    }
    return true;
}
