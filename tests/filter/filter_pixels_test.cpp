// What the user sees: a window's pixels with the drawing shown are the
// multiply of the drawing over the app, checked against a floating-point
// reference; once hidden, the window shows the app alone.
#include "AppProcess.h"
#include <UIKit/UIKitHost_np.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <random>

using namespace filtertest;

namespace {

using Pixel = std::array<uint8_t, 4>;

// Separable multiply of premultiplied colour, s over b, in floating point:
// colour = s·b + s·(1 − αb) + b·(1 − αs), alpha = αs + αb − αs·αb.
Pixel multiplyReference(const uint8_t* s, const uint8_t* b)
{
    double as = s[3] / 255.0, ab = b[3] / 255.0;
    Pixel out {};
    for (int c = 0; c < 3; ++c) {
        double sc = s[c] / 255.0, bc = b[c] / 255.0;
        out[c] = static_cast<uint8_t>(std::lround(std::min(1.0, sc * bc + sc * (1 - ab) + bc * (1 - as)) * 255));
    }
    out[3] = static_cast<uint8_t>(std::lround((as + ab - as * ab) * 255));
    return out;
}

std::string describe(const uint8_t* p)
{
    return "(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + ","
        + std::to_string(p[3]) + ")";
}

// A window of width × height pixels at scale 2 whose app view shows
// `appPixels` (premultiplied) under the drawing `drawingPixels` (straight,
// as the PNG holds them). Checks every pixel against the reference, then
// hides the drawing and checks that the app alone remains.
void expectMultiplyOverApp(size_t width, size_t height, const std::vector<uint8_t>& appPixels,
                           const std::vector<uint8_t>& drawingPixels)
{
    inFreshProcess([&] {
        setUpBundle("Notes", "abc");
        UIScreenConfigureMainScreen_np(CGSizeMake(width / 2.0, height / 2.0), 2);
        enableDrawing("abc", pngBytes(width, height, drawingPixels));
        loadModule();

        CGRect frame = CGRectMake(0, 0, width / 2.0, height / 2.0);
        UIWindow* window = makeWindow(frame);
        UIView* app = UIView::alloc()->initWithFrame(frame);
        app->setContentsImage(UIImage::imageWithPixels_np(width, height, appPixels, 2));
        window->addSubview(app);
        app->release();
        ASSERT_EQ(window->subviews().size(), 2u);
        UIView* filter = window->subviews().front();
        // The drawing as decoded: the source of the blend.
        UIImage* drawing = filter->backgroundColor()->patternImage();
        ASSERT_EQ(drawing->pixelWidth(), width);

        CAPixelBuffer shown = window->renderPixels();
        ASSERT_EQ(shown.width, width);
        ASSERT_EQ(shown.height, height);
        int mismatches = 0;
        for (size_t y = 0; y < height; ++y) {
            for (size_t x = 0; x < width; ++x) {
                const uint8_t* b = appPixels.data() + (y * width + x) * 4;
                const uint8_t* s = drawing->pixelAt(x, y);
                Pixel expected = multiplyReference(s, b);
                const uint8_t* got = shown.pixelAt(x, y);
                bool close = true;
                for (int c = 0; c < 4; ++c)
                    close = close && std::abs(got[c] - expected[c]) <= 1;
                if (!close && ++mismatches <= 10)
                    ADD_FAILURE() << "pixel (" << x << "," << y << "): drawing " << describe(s) << " over app "
                                  << describe(b) << " gives " << describe(got) << ", expected "
                                  << describe(expected.data());
            }
        }

        post("abcinkwisphide");
        CAPixelBuffer hidden = window->renderPixels();
        EXPECT_EQ(hidden.rgba, appPixels) << "the window does not show the app alone after hide";
        window->release();
    });
}

struct BlendCase {
    Pixel app; // premultiplied
    Pixel drawing; // straight
};

TEST(FilterPixels, DrawingMultipliesOverTheApp)
{
    const BlendCase cases[] = {
        { { 200, 100, 50, 255 }, { 255, 255, 255, 255 } }, // white leaves the app
        { { 200, 100, 50, 255 }, { 0, 0, 0, 255 } }, // black makes it black
        { { 200, 100, 50, 255 }, { 128, 128, 128, 255 } }, // grey halves it
        { { 200, 100, 50, 255 }, { 255, 0, 0, 255 } },
        { { 200, 100, 50, 255 }, { 30, 60, 90, 0 } }, // transparent drawing
        { { 200, 100, 50, 255 }, { 0, 0, 255, 128 } }, // half-transparent stroke
        { { 60, 30, 0, 128 }, { 100, 200, 50, 255 } }, // half-transparent app
        { { 0, 0, 0, 0 }, { 100, 200, 50, 200 } }, // nothing beneath
        { { 10, 240, 130, 255 }, { 250, 5, 128, 77 } },
    };
    // Each case fills a 2 × 2 pixel block (one point) of a one-point-high row.
    const size_t width = std::size(cases) * 2, height = 2;
    std::vector<uint8_t> app(width * height * 4), drawing(width * height * 4);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            const BlendCase& c = cases[x / 2];
            std::copy(c.app.begin(), c.app.end(), app.begin() + static_cast<long>((y * width + x) * 4));
            std::copy(c.drawing.begin(), c.drawing.end(), drawing.begin() + static_cast<long>((y * width + x) * 4));
        }
    }
    expectMultiplyOverApp(width, height, app, drawing);
}

TEST(FilterPixels, RandomPixelsMultiplyOverTheApp)
{
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> byte(0, 255);
    const size_t width = 16, height = 12;
    std::vector<uint8_t> app, drawing;
    for (size_t i = 0; i < width * height; ++i) {
        // The app's pixels are premultiplied: no channel above alpha.
        int alpha = byte(random);
        for (int c = 0; c < 3; ++c)
            app.push_back(static_cast<uint8_t>(byte(random) * alpha / 255));
        app.push_back(static_cast<uint8_t>(alpha));
        for (int c = 0; c < 4; ++c)
            drawing.push_back(static_cast<uint8_t>(byte(random)));
    }
    expectMultiplyOverApp(width, height, app, drawing);
}

} // namespace
