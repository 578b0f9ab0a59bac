// Pixels: the multiply filter against a floating-point reference, pattern
// tiling, contents, hidden subtrees, z-order, and a process without
// CAFilter.
#include <QuartzCore/QuartzCoreHost_np.h>
#include <UIKit/UIKit.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <sstream>

namespace {

using Pixel = std::array<uint8_t, 4>;

std::string show(const Pixel& p)
{
    std::ostringstream out;
    // The casts are needed because a uint8_t sent to a stream prints as a character, not a number.
    out << "(" << int(p[0]) << ", " << int(p[1]) << ", " << int(p[2]) << ", " << int(p[3]) << ")";
    return out.str();
}

// The separable multiply of premultiplied s over b, in real numbers.
std::array<double, 4> multiplyReference(const Pixel& s, const Pixel& b)
{
    double as = s[3] / 255.0, ab = b[3] / 255.0;
    std::array<double, 4> r {};
    for (int c = 0; c < 3; ++c) {
        double sc = s[c] / 255.0, bc = b[c] / 255.0;
        // Each term covers one kind of overlap: both layers present, source where the backdrop is
        // clear, backdrop where the source is clear. With both alphas 255 only the first is left,
        // so 128 over 200 gives 128 * 200 / 255 = 100.4. The result stays unrounded, so callers
        // compare with a tolerance.
        r[c] = (sc * bc + sc * (1 - ab) + bc * (1 - as)) * 255.0;
    }
    r[3] = (as + ab - as * ab) * 255.0;
    return r;
}

Pixel pixelOf(const CAPixelBuffer& buffer, size_t x, size_t y)
{
    const uint8_t* p = buffer.pixelAt(x, y);
    // The four bytes are copied out, so the result stays valid when the buffer was a temporary, as
    // in the tests that render inside the call.
    return { p[0], p[1], p[2], p[3] };
}

UIImage* imageOf(size_t w, size_t h, const std::vector<Pixel>& pixels, double scale)
{
    // Pixels go in row by row from the top, four bytes each and already premultiplied, so the list
    // must hold w * h entries.
    std::vector<uint8_t> bytes;
    for (const Pixel& p : pixels)
        bytes.insert(bytes.end(), p.begin(), p.end());
    return UIImage::imageWithPixels_np(w, h, std::move(bytes), scale);
}

// Tests build their views through view() and solid(), which record each one in `made`. TearDown
// runs before the fixture's members are destroyed, so the views are released while the autorelease
// pool still exists.
struct Compositor : ::testing::Test {
    AutoreleaseScope pool;
    std::vector<UIView*> made;

    UIView* view(CGRect frame)
    {
        UIView* v = UIView::alloc()->initWithFrame(frame);
        // The reference from alloc belongs to the fixture and is dropped once in TearDown; a test
        // that released the view itself would release it twice.
        made.push_back(v);
        return v;
    }

    UIView* solid(CGRect frame, double r, double g, double b, double a = 1)
    {
        UIView* v = view(frame);
        v->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(r, g, b, a));
        return v;
    }

    // A window showing `app` (w × h pixels at scale 1) with `drawing` laid
    // over it the way the in-app module does: a pattern colour on a
    // full-window view with the multiply filter, in front by z-position.
    UIView* appWithDrawing(size_t w, size_t h, const std::vector<Pixel>& app, const std::vector<Pixel>& drawing)
    {
        UIView* window = view(CGRectMake(0, 0, double(w), double(h)));
        UIView* appView = view(window->bounds());
        appView->setContentsImage(imageOf(w, h, app, 1));
        UIView* filterView = view(window->bounds());
        UIColor* pattern = UIColor::alloc()->initWithPatternImage(imageOf(w, h, drawing, 1));
        filterView->setBackgroundColor(pattern);
        // From here the pattern lives only through what the view keeps of it, so rendering also
        // relies on the view holding on to its background colour.
        pattern->release();
        // The class and the method are looked up by name at run time, so this path needs CAFilter
        // to be available when the helper runs.
        filterView->layer()->setCompositingFilter(
            objc_send<CAFilter*>(objc_getClass("CAFilter"), "filterWithType:"_sel, NSSTR("multiply")));
        // This is the largest finite float, so no other finite float z-position can be in front of
        // it.
        filterView->layer()->setZPosition(3.4028234663852886e38);
        filterView->setUserInteractionEnabled(false);
        // The filter view goes in first on purpose: by insertion order alone the app would cover
        // it, so only the z-position puts the drawing on top.
        window->addSubview(filterView);
        window->addSubview(appView);
        return window;
    }

    void TearDown() override
    {
        for (UIView* v : made)
            v->release();
    }
};

void expectMultiplied(const CAPixelBuffer& out, size_t w, size_t h, const std::vector<Pixel>& app,
                      const std::vector<Pixel>& drawing)
{
    // The size is checked before any pixel is read, which keeps the loops inside the buffer. A
    // failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            const Pixel& s = drawing[y * w + x];
            const Pixel& b = app[y * w + x];
            std::array<double, 4> want = multiplyReference(s, b);
            Pixel got = pixelOf(out, x, y);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(got[c], want[c], 1.0) << "at (" << x << ", " << y << ") channel " << c << ": drawing "
                                                  << show(s) << " over app " << show(b) << " gave " << show(got);
        }
    }
}

TEST_F(Compositor, MultiplyMatchesTheReferenceOverSmallCases)
{
    const Pixel app { 200, 100, 50, 255 };
    struct Case {
        const char* name;
        Pixel drawing;
        Pixel expectedExactly; // for the cases the rule names; alpha 0 means "reference only"
    } cases[] = {
        { "white leaves the app", { 255, 255, 255, 255 }, app },
        { "black makes black", { 0, 0, 0, 255 }, { 0, 0, 0, 255 } },
        { "50% grey halves", { 128, 128, 128, 255 }, { 100, 50, 25, 255 } },
        { "transparent leaves the app", { 0, 0, 0, 0 }, app },
        { "semi-transparent dark", { 20, 10, 0, 128 }, { 0, 0, 0, 0 } },
        { "semi-transparent white", { 128, 128, 128, 128 }, { 0, 0, 0, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UIView* window = appWithDrawing(2, 1, { app, app }, { c.drawing, c.drawing });
        CAPixelBuffer out = CARenderLayerTree(window->layer(), 1);
        expectMultiplied(out, 2, 1, { app, app }, { c.drawing, c.drawing });
        // The cases marked with alpha 0 have already been checked against the reference. For
        // semi-transparent dark, red comes to 20 * 200 / 255 + 200 * 127 / 255, about 115.3;
        // semi-transparent white gives the app's own colour back, because its channels equal its
        // alpha.
        if (c.expectedExactly[3] != 0) {
            Pixel got = pixelOf(out, 0, 0);
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_NEAR(got[ch], c.expectedExactly[ch], 1) << show(got);
        }
    }
    // Over a semi-transparent app (nothing beneath it).
    const Pixel faint { 60, 30, 10, 100 };
    // With both alphas below 255 all three terms of the formula count. Red is 21.2 + 54.7 + 17.6,
    // about 93.5, and alpha is 180 + 100 - 180 * 100 / 255, about 209.4.
    const Pixel drawing { 90, 120, 30, 180 };
    UIView* window = appWithDrawing(1, 1, { faint }, { drawing });
    expectMultiplied(CARenderLayerTree(window->layer(), 1), 1, 1, { faint }, { drawing });
}

TEST_F(Compositor, MultiplyMatchesTheReferenceOnRandomPixels)
{
    const unsigned seed = 20261222;
    // The standard fixes the sequence mt19937 gives for a seed, and plain % is used instead of a
    // library distribution, so a failure repeats with the same pixels everywhere.
    std::mt19937 random(seed);
    auto pixel = [&] {
        auto a = static_cast<uint8_t>(random() % 256);
        Pixel p { 0, 0, 0, a };
        // No channel may exceed alpha in a premultiplied pixel. The + 1 lets a channel reach alpha
        // itself and avoids a division by zero when alpha is 0.
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<uint8_t>(random() % (a + 1u));
        return p;
    };
    // Unequal sides make a mix-up of rows and columns show.
    const size_t w = 7, h = 5;
    std::vector<Pixel> app, drawing;
    for (size_t i = 0; i < w * h; ++i) {
        app.push_back(pixel());
        drawing.push_back(pixel());
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    UIView* window = appWithDrawing(w, h, app, drawing);
    expectMultiplied(CARenderLayerTree(window->layer(), 1), w, h, app, drawing);
}

// The filter view's whole subtree is one group: a child drawn inside it is
// multiplied too, not laid over the app normally.
TEST_F(Compositor, MultiplyAppliesToTheWholeSubtree)
{
    UIView* window = solid(CGRectMake(0, 0, 2, 1), 0.8, 0.4, 0.2);
    UIView* group = view(window->bounds());
    group->layer()->setCompositingFilter(CAFilter::filterWithType(NSSTR("multiply")));
    group->addSubview(solid(CGRectMake(1, 0, 1, 1), 0, 0, 0));
    window->addSubview(group);
    CAPixelBuffer out = CARenderLayerTree(window->layer(), 1);
    // The group is clear here, so source colour and alpha are both 0 and the formula leaves only
    // the backdrop: 0.8, 0.4 and 0.2 of 255.
    EXPECT_EQ(pixelOf(out, 0, 0), (Pixel { 204, 102, 51, 255 })); // nothing drawn: unchanged
    EXPECT_EQ(pixelOf(out, 1, 0), (Pixel { 0, 0, 0, 255 }));
}

// A pattern's first tile starts at the view's top-left, wherever the view
// is, and an image pixel covers 1/scale points.
TEST_F(Compositor, PatternTilesFromTheTopLeftOfItsView)
{
    // Six different colours in a 3 × 2 tile, so a shift by any part of a tile changes the pixels.
    const std::vector<Pixel> tile { { 255, 0, 0, 255 }, { 0, 255, 0, 255 }, { 0, 0, 255, 255 },
                                    { 9, 9, 9, 255 },   { 80, 80, 0, 255 }, { 0, 80, 80, 255 } };
    struct Case {
        double imageScale, renderScale;
        // This is renderScale / imageScale: an image at scale 1 rendered at scale 2 covers 2 × 2
        // screen pixels with each of its pixels.
        size_t screenPixelsPerImagePixel;
    } cases[] = { { 1, 1, 1 }, { 2, 2, 1 }, { 1, 2, 2 } };
    for (const auto& c : cases) {
        SCOPED_TRACE("image scale " + std::to_string(c.imageScale) + ", render scale " + std::to_string(c.renderScale));
        UIView* window = view(CGRectMake(0, 0, 20, 20));
        UIView* filled = view(CGRectMake(4, 5, 9, 7)); // 4 and 5 are not multiples of the tile
        UIColor* pattern = UIColor::alloc()->initWithPatternImage(imageOf(3, 2, tile, c.imageScale));
        filled->setBackgroundColor(pattern);
        pattern->release();
        window->addSubview(filled);
        CAPixelBuffer out = CARenderLayerTree(window->layer(), c.renderScale);
        size_t x0 = size_t(4 * c.renderScale), y0 = size_t(5 * c.renderScale);
        size_t w = size_t(9 * c.renderScale), h = size_t(7 * c.renderScale);
        for (size_t y = 0; y < h; ++y) {
            for (size_t x = 0; x < w; ++x) {
                // Coordinates count from the view's corner, not the window's. In the last case x =
                // 7, y = 3 gives ix = 3 % 3 = 0 and iy = 1 % 2 = 1, which is tile[3].
                size_t ix = (x / c.screenPixelsPerImagePixel) % 3, iy = (y / c.screenPixelsPerImagePixel) % 2;
                ASSERT_EQ(pixelOf(out, x0 + x, y0 + y), tile[iy * 3 + ix]) << "at " << x << ", " << y;
            }
        }
        // The window has no background, so alpha 0 is enough to show that nothing was drawn. Both
        // columns checked lie inside the window at either render scale.
        EXPECT_EQ(pixelOf(out, x0 - 1, y0)[3], 0); // nothing outside the view
        EXPECT_EQ(pixelOf(out, x0 + w, y0)[3], 0);
    }
}

TEST_F(Compositor, ContentsStretchOverTheBounds)
{
    UIView* window = view(CGRectMake(0, 0, 4, 2));
    UIView* picture = view(window->bounds());
    const std::vector<Pixel> two { { 255, 0, 0, 255 }, { 0, 0, 255, 255 } };
    picture->setContentsImage(imageOf(2, 1, two, 1));
    window->addSubview(picture);
    CAPixelBuffer out = CARenderLayerTree(window->layer(), 1);
    for (size_t y = 0; y < 2; ++y) {
        // Two image pixels over four columns give each one two columns. Exact equality means the
        // edge must stay hard, with no blended colour between red and blue.
        EXPECT_EQ(pixelOf(out, 0, y), two[0]);
        EXPECT_EQ(pixelOf(out, 1, y), two[0]);
        EXPECT_EQ(pixelOf(out, 2, y), two[1]);
        EXPECT_EQ(pixelOf(out, 3, y), two[1]);
    }
}

TEST_F(Compositor, HiddenViewsAndTheirSubtreesAreSkipped)
{
    UIView* window = solid(CGRectMake(0, 0, 2, 2), 0, 0, 1);
    UIView* hidden = solid(window->bounds(), 1, 0, 0);
    // The green child covers its red parent, so a compositor that skipped only the hidden view
    // itself would show green in the first render.
    hidden->addSubview(solid(window->bounds(), 0, 1, 0));
    hidden->setHidden(true);
    window->addSubview(hidden);
    EXPECT_EQ(pixelOf(CARenderLayerTree(window->layer(), 1), 1, 1), (Pixel { 0, 0, 255, 255 }));
    hidden->setHidden(false);
    EXPECT_EQ(pixelOf(CARenderLayerTree(window->layer(), 1), 1, 1), (Pixel { 0, 255, 0, 255 }));
}

TEST_F(Compositor, SiblingsCompositeInZOrderThenInsertionOrder)
{
    UIView* window = view(CGRectMake(0, 0, 1, 1));
    UIView* red = solid(window->bounds(), 1, 0, 0);
    UIView* green = solid(window->bounds(), 0, 1, 0);
    UIView* halfBlue = solid(window->bounds(), 0, 0, 1, 0.5);
    window->addSubview(red);
    window->addSubview(green);
    EXPECT_EQ(pixelOf(CARenderLayerTree(window->layer(), 1), 0, 0), (Pixel { 0, 255, 0, 255 }));
    red->layer()->setZPosition(1);
    EXPECT_EQ(pixelOf(CARenderLayerTree(window->layer(), 1), 0, 0), (Pixel { 255, 0, 0, 255 }));
    // Source over: half blue over red.
    window->addSubview(halfBlue);
    // Now red and half blue share z-position 1, and half blue wins because it was added later.
    halfBlue->layer()->setZPosition(1);
    // An alpha of 0.5 becomes 128, so blue is 128 premultiplied and red keeps 255 * 127 / 255 =
    // 127.
    EXPECT_EQ(pixelOf(CARenderLayerTree(window->layer(), 1), 0, 0), (Pixel { 127, 0, 128, 255 }));
}

TEST_F(Compositor, AProcessCanBeWithoutCAFilter)
{
    ASSERT_NE(objc_getClass("CAFilter"), nullptr);
    CAFilter* kept = CAFilter::filterWithType(NSSTR(kCAFilterMultiply));
    // Until the class is switched back on below, the checks are EXPECTs, which carry on after a
    // failure. An ASSERT here could return early and leave CAFilter missing for later tests in the
    // same process.
    CAFilterSetAvailable_np(false);
    EXPECT_EQ(objc_getClass("CAFilter"), nullptr);
    // The lookup yields null, and a message sent to null must answer null, so a caller can make
    // this call without checking for the class first.
    EXPECT_EQ(objc_send<id>(objc_getClass("CAFilter"), "filterWithType:"_sel, NSSTR("multiply")), nullptr);
    EXPECT_TRUE(kept->isMultiply()); // filters made before stay usable
    CAFilterSetAvailable_np(true);
    Class cls = objc_getClass("CAFilter");
    ASSERT_EQ(cls, CAFilter::class_());
    auto* made = objc_send<CAFilter*>(cls, "filterWithType:"_sel, NSSTR("multiply"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->type()->str(), "multiply");
    EXPECT_EQ(made->retainCount(), 1); // autoreleased: the pool owns it
}

} // namespace
