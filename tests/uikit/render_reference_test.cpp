// The compositor against a plain reference renderer written here: every
// layer drawn in turn over the whole target, each multiply group into a
// whole-target buffer of its own, pixel by pixel with the blend formulas.
// Seeded random scenes (solid, pattern and stretched layers, opaque or not,
// nested multiply groups, hidden subtrees, windows stacked over a
// background, damage rectangles) must come out byte for byte the same, so
// the compositor's shortcuts (rows that start at an opaque layer, groups of
// one layer multiplied straight from their source, copies where the
// backdrop is transparent or the source opaque, deferred copies) change no
// result. Runs once per blend path.
//
// Then seeded sequences of changes to windows on the screen (every setter
// that marks damage, windows shown, hidden and restacked): after each, the
// frame that redraws only the damage must equal a whole new render, and a
// turn without a change draws nothing.
#include <UIKit/UIKit.h>
#include <UIKit/UIKitHost_np.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

uint32_t rounded255(uint32_t n) { return (2 * n + 255) / 510; }
uint8_t clamped(uint32_t v) { return static_cast<uint8_t>(std::min<uint32_t>(v, 255)); }

void over(uint8_t* b, const uint8_t* s)
{
    for (int c = 0; c < 4; ++c)
        b[c] = clamped(s[c] + rounded255(b[c] * (255u - s[3])));
}

void multiply(uint8_t* b, const uint8_t* s)
{
    uint32_t as = s[3], ab = b[3];
    for (int c = 0; c < 3; ++c)
        b[c] = clamped(rounded255(s[c] * b[c] + s[c] * (255 - ab) + b[c] * (255 - as)));
    b[3] = clamped(rounded255(255 * (as + ab) - as * ab));
}

struct Reference {
    double scale;
    size_t width, height;

    long edge(double points, size_t limit) const
    {
        double v = std::ceil(points * scale - 0.5);
        return static_cast<long>(std::clamp(v, 0.0, static_cast<double>(limit)));
    }

    // The image pixel a device pixel shows, from the definition: the pixel's
    // centre, in points from the image's origin (within one tile when the
    // image repeats), lies in the cell of image pixel i, which spans
    // [i, i + 1) * span / extent points; before the first cell it shows the
    // first pixel, past the last the last. The cell is found by bisection
    // on products, not by dividing, so this does not share the renderer's
    // arithmetic.
    static size_t sample(long p, double scale, double start, double span, size_t extent, bool tile)
    {
        double centre = (static_cast<double>(p) + 0.5) / scale - start;
        if (tile)
            centre -= span * std::floor(centre / span);
        size_t low = 0, high = extent - 1;
        while (low < high) {
            size_t mid = (low + high + 1) / 2;
            if (centre * static_cast<double>(extent) >= static_cast<double>(mid) * span)
                low = mid;
            else
                high = mid - 1;
        }
        return low;
    }

    void drawImage(std::vector<uint8_t>& px, CGRect frame, const CGImage* image, CGSize tile, bool repeat) const
    {
        for (long y = edge(frame.origin.y, height); y < edge(frame.origin.y + frame.size.height, height); ++y)
            for (long x = edge(frame.origin.x, width); x < edge(frame.origin.x + frame.size.width, width); ++x)
                over(&px[(size_t(y) * width + size_t(x)) * 4],
                     image->pixelAt(sample(x, scale, frame.origin.x, tile.width, image->width(), repeat),
                                    sample(y, scale, frame.origin.y, tile.height, image->height(), repeat)));
    }

    void draw(std::vector<uint8_t>& px, const CALayer* layer, CGPoint origin, bool asGroupContent = false) const
    {
        if (layer->isHidden())
            return;
        const CAFilter* filter = layer->compositingFilter();
        if (!asGroupContent && filter && filter->isMultiply()) {
            std::vector<uint8_t> group(px.size(), 0);
            draw(group, layer, origin, true);
            for (size_t i = 0; i < px.size(); i += 4)
                multiply(&px[i], &group[i]);
            return;
        }
        CGRect frame { origin, layer->frame().size };
        if (const CGColor* bg = layer->backgroundColor()) {
            if (bg->isPattern()) {
                drawImage(px, frame, bg->patternImage(), bg->patternTileSize(), true);
            } else {
                uint8_t colour[4];
                bg->premultipliedRGBA8(colour);
                for (long y = edge(frame.origin.y, height); y < edge(frame.origin.y + frame.size.height, height); ++y)
                    for (long x = edge(frame.origin.x, width); x < edge(frame.origin.x + frame.size.width, width); ++x)
                        over(&px[(size_t(y) * width + size_t(x)) * 4], colour);
            }
        }
        if (const CGImage* image = layer->contentsImage())
            drawImage(px, frame, image, frame.size, false);
        for (const CALayer* sub : layer->sublayersInDrawingOrder())
            draw(px, sub, CGPoint { origin.x + sub->frame().origin.x, origin.y + sub->frame().origin.y });
    }
};

struct RandomScene {
    std::mt19937 random;
    AutoreleaseScope pool;
    std::vector<UIView*> made;

    explicit RandomScene(unsigned seed) : random(seed) { }
    ~RandomScene()
    {
        for (UIView* v : made)
            v->release();
    }

    uint32_t below(uint32_t n) { return random() % n; }

    UIImage* image(bool opaque)
    {
        size_t w = 1 + below(9), h = 1 + below(7);
        std::vector<uint8_t> px(w * h * 4);
        for (size_t i = 0; i < px.size(); i += 4) {
            uint32_t kind = below(6);
            uint32_t a = opaque || kind == 0 ? 255 : kind == 1 ? 0 : below(256);
            for (int c = 0; c < 3; ++c)
                px[i + c] = kind == 0 && below(2) ? 255 : static_cast<uint8_t>(below(a + 1));
            px[i + 3] = static_cast<uint8_t>(a);
        }
        return UIImage::imageWithPixels_np(w, h, std::move(px), 1 + below(2));
    }

    UIView* view(double width, double height, int depth)
    {
        double w = below(2) ? width : 1 + below(uint32_t(width) + 4);
        double h = below(2) ? height : 1 + below(uint32_t(height) + 4);
        double x = w == width ? 0 : double(int(below(uint32_t(width) + 6)) - 3) + (below(3) == 0 ? 0.5 : 0);
        double y = h == height ? 0 : double(int(below(uint32_t(height) + 6)) - 3);
        UIView* v = UIView::alloc()->initWithFrame(CGRectMake(x, y, w, h));
        made.push_back(v);
        switch (below(4)) {
        case 0:
            v->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(
                below(256) / 255.0, below(256) / 255.0, below(256) / 255.0, below(2) ? 1.0 : below(256) / 255.0));
            break;
        case 1: {
            UIColor* pattern = UIColor::alloc()->initWithPatternImage(image(below(2)));
            v->setBackgroundColor(pattern);
            pattern->release();
            break;
        }
        case 2:
            v->setContentsImage(image(below(2)));
            break;
        default:
            break;
        }
        if (below(3) == 0)
            v->layer()->setCompositingFilter(CAFilter::filterWithType(NSSTR(kCAFilterMultiply)));
        if (below(10) == 0)
            v->setHidden(true);
        if (below(4) == 0)
            v->layer()->setZPosition(double(below(3)));
        for (uint32_t n = depth > 0 ? below(4) : 0; n > 0; --n)
            v->addSubview(view(w, h, depth - 1));
        return v;
    }
};

std::string where(size_t x, size_t y) { return "(" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

void expectSame(const std::vector<uint8_t>& want, const CAPixelBuffer& got, const std::string& what)
{
    ASSERT_EQ(got.rgba.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        if (got.rgba[i] != want[i]) {
            size_t pixel = i / 4;
            FAIL() << what << ": pixel " << where(pixel % got.width, pixel / got.width) << " channel " << i % 4
                   << " is " << int(got.rgba[i]) << ", the reference " << int(want[i]);
        }
    }
}

TEST(RenderReference, RandomScenesMatchByteForByte)
{
    for (unsigned seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomScene scene(seed);
        double scale = 1 + scene.below(2);
        const double w = 13, h = 9;
        size_t pw = size_t(w * scale), ph = size_t(h * scale);
        Reference reference { scale, pw, ph };

        // One tree into a fresh buffer.
        UIView* root = scene.view(w, h, 3);
        root->setFrame(CGRectMake(0, 0, w, h));
        root->setHidden(false);
        root->layer()->setCompositingFilter(nullptr);
        std::vector<uint8_t> want(pw * ph * 4, 0);
        reference.draw(want, root->layer(), CGPoint {});
        expectSame(want, CARenderLayerTree(root->layer(), scale), "one tree");

        // Several trees over an opaque background, whole and damaged.
        std::vector<CALayerPlacement_np> stack;
        std::vector<uint8_t> stacked(pw * ph * 4);
        for (size_t i = 0; i < stacked.size(); i += 4)
            stacked[i + 3] = 255;
        for (int n = 1 + int(scene.below(3)); n > 0; --n) {
            UIView* window = scene.view(w, h, 2);
            window->layer()->setCompositingFilter(nullptr);
            CGPoint origin { double(scene.below(5)) - 2, double(scene.below(3)) - 1 };
            stack.push_back({ window->layer(), origin });
            reference.draw(stacked, window->layer(), origin);
        }
        const uint8_t black[4] = { 0, 0, 0, 255 };
        CAPixelBuffer frame = CAPixelBuffer::make(pw, ph);
        CARenderLayerStackInto_np(stack, scale, frame, nullptr, black);
        expectSame(stacked, frame, "stack");

        CAPixelRect_np damage { scene.below(uint32_t(pw)), scene.below(uint32_t(ph)), 1 + scene.below(uint32_t(pw)),
                                1 + scene.below(uint32_t(ph)) };
        CAPixelBuffer damaged = CAPixelBuffer::make(pw, ph);
        std::fill(damaged.rgba.begin(), damaged.rgba.end(), 77);
        CARenderLayerStackInto_np(stack, scale, damaged, &damage, black);
        std::vector<uint8_t> wantDamaged(pw * ph * 4, 77);
        for (size_t y = damage.y; y < std::min(ph, damage.y + damage.height); ++y)
            for (size_t x = damage.x; x < std::min(pw, damage.x + damage.width); ++x)
                std::copy_n(&stacked[(y * pw + x) * 4], 4, &wantDamaged[(y * pw + x) * 4]);
        expectSame(wantDamaged, damaged,
                   "damage " + where(damage.x, damage.y) + " size " + where(damage.width, damage.height));
    }
}

// The screen is 13 x 9 points for these tests; the main screen is put back.
struct SmallScreen {
    CGSize saved = UIScreen::mainScreen()->bounds().size;
    double savedScale = UIScreen::mainScreen()->scale();
    SmallScreen(double scale) { UIScreenConfigureMainScreen_np(CGSize { 13, 9 }, scale); }
    ~SmallScreen() { UIScreenConfigureMainScreen_np(saved, savedScale); }
};

// One random change to one of `views` or `windows`.
void change(RandomScene& scene, std::vector<UIView*>& views, std::vector<UIWindow*>& windows)
{
    auto colour = [&]() -> UIColor* {
        switch (scene.below(3)) {
        case 0:
            return nullptr;
        case 1:
            return UIColor::colorWithRed_green_blue_alpha(scene.below(256) / 255.0, scene.below(256) / 255.0,
                                                          scene.below(256) / 255.0,
                                                          scene.below(2) ? 1.0 : scene.below(256) / 255.0);
        default: {
            UIColor* pattern = UIColor::alloc()->initWithPatternImage(scene.image(scene.below(2)));
            pattern->autorelease();
            return pattern;
        }
        }
    };
    if (scene.below(8) == 0) {
        UIWindow* window = windows[scene.below(uint32_t(windows.size()))];
        switch (scene.below(3)) {
        case 0:
            window->setHidden(!window->isHidden());
            break;
        case 1:
            window->setWindowLevel(double(scene.below(3)));
            break;
        default:
            window->setFrame(CGRectMake(double(scene.below(5)) - 2, double(scene.below(3)) - 1, 9 + scene.below(6),
                                        5 + scene.below(6)));
            break;
        }
        return;
    }
    UIView* v = views[scene.below(uint32_t(views.size()))];
    switch (scene.below(8)) {
    case 0:
        v->setFrame(CGRectMake(double(int(scene.below(14)) - 3) + (scene.below(3) == 0 ? 0.5 : 0),
                               double(int(scene.below(10)) - 3), 1 + scene.below(10), 1 + scene.below(8)));
        break;
    case 1:
        v->setHidden(!v->isHidden());
        break;
    case 2:
        v->setBackgroundColor(colour());
        break;
    case 3:
        v->setContentsImage(scene.below(3) == 0 ? nullptr : scene.image(scene.below(2)));
        break;
    case 4:
        v->layer()->setZPosition(double(scene.below(3)));
        break;
    case 5:
        v->layer()->setCompositingFilter(
            v->layer()->compositingFilter() ? nullptr : CAFilter::filterWithType(NSSTR(kCAFilterMultiply)));
        break;
    case 6:
        v->removeFromSuperview();
        break;
    default: {
        // Anywhere in any window (refused where it would make a cycle).
        UIView* parent = scene.below(3) == 0 ? windows[scene.below(uint32_t(windows.size()))]
                                             : views[scene.below(uint32_t(views.size()))];
        parent->addSubview(v);
        break;
    }
    }
}

TEST(RenderReference, DamagedFramesMatchAWholeRender)
{
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomScene scene(1000 + seed);
        SmallScreen screen(1 + scene.below(2));
        std::vector<UIWindow*> windows;
        std::vector<UIView*> views;
        for (int n = 1 + int(scene.below(3)); n > 0; --n) {
            UIWindow* window = UIWindow::alloc()->initWithFrame(
                CGRectMake(double(scene.below(5)) - 2, double(scene.below(3)) - 1, 13, 9));
            window->setWindowLevel(double(scene.below(2)));
            window->addSubview(scene.view(13, 9, 2));
            windows.push_back(window);
        }
        views = scene.made;

        UIScreenFrame_np frame;
        std::vector<CAPixelRect_np> drawn;
        ASSERT_TRUE(frame.update(UIScreen::mainScreen(), drawn));
        for (int step = 0; step < 12; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            for (int n = 1 + int(scene.below(3)); n > 0; --n)
                change(scene, views, windows);
            ASSERT_TRUE(frame.update(UIScreen::mainScreen(), drawn));
            CAPixelBuffer whole = UIScreenRenderer_np::renderScreen(UIScreen::mainScreen());
            expectSame(whole.rgba, frame.pixels(), "after changes");
            if (HasFatalFailure())
                return;
            ASSERT_TRUE(frame.update(UIScreen::mainScreen(), drawn));
            EXPECT_TRUE(drawn.empty()) << "a turn without changes drew " << drawn.size() << " rectangles";
        }
        for (UIWindow* window : windows)
            window->release();
    }
}

// A small change redraws its own pixels, not the screen.
TEST(RenderReference, ASmallChangeDrawsOnlyItsArea)
{
    SmallScreen screen(2);
    AutoreleaseScope pool;
    UIWindow* window = UIWindow::alloc()->initWithFrame(CGRectMake(0, 0, 13, 9));
    UIView* dot = UIView::alloc()->initWithFrame(CGRectMake(4, 3, 2, 1));
    dot->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1));
    window->addSubview(dot);
    UIScreenFrame_np frame;
    std::vector<CAPixelRect_np> drawn;
    ASSERT_TRUE(frame.update(UIScreen::mainScreen(), drawn));
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].width * drawn[0].height, 26u * 18u);

    dot->setHidden(true);
    ASSERT_TRUE(frame.update(UIScreen::mainScreen(), drawn));
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].x, 8u);
    EXPECT_EQ(drawn[0].y, 6u);
    EXPECT_EQ(drawn[0].width, 4u);
    EXPECT_EQ(drawn[0].height, 2u);
    // Changes inside a hidden view draw nothing.
    dot->setFrame(CGRectMake(0, 0, 5, 5));
    ASSERT_TRUE(frame.update(UIScreen::mainScreen(), drawn));
    EXPECT_TRUE(drawn.empty());
    dot->release();
    window->release();
}

} // namespace
