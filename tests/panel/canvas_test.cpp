// The drawing canvas: strokes in the pen's colour on white at the
// drawing's scale, the eraser's white, and undo, redo and clear giving back
// exactly the pixels drawn before.
#include "DrawingCanvas.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace simdev;

namespace {

constexpr uint32_t W = 200, H = 120;
constexpr double Scale = 2;

std::string rgb(const Bitmap& b, uint32_t x, uint32_t y)
{
    const uint8_t* p = b.pixelAt(x, y);
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

void line(DrawingCanvas& canvas, double y, uint8_t r, uint8_t g, uint8_t b, double width = 12)
{
    canvas.beginStroke({ 10, y }, r, g, b, width);
    for (double x = 15; x <= 90; x += 5)
        canvas.extendStroke({ x, y + (int(x) % 10 ? 1 : -1) });
    canvas.endStroke();
}

TEST(DrawingCanvas, StrokesAreThePensColourOnWhiteAtTheDrawingsScale)
{
    DrawingCanvas canvas(W, H, Scale, std::nullopt);
    line(canvas, 20, 215, 40, 40);
    // A tap leaves a round dot as wide as the pen.
    canvas.beginStroke({ 60, 45 }, 30, 60, 170, 12);
    canvas.endStroke();
    Bitmap drawing = canvas.bitmap();
    EXPECT_EQ(rgb(drawing, 100, 40), "215,40,40");
    EXPECT_EQ(rgb(drawing, 120, 90), "30,60,170");
    EXPECT_EQ(rgb(drawing, 120 + 10, 90), "30,60,170");
    EXPECT_EQ(rgb(drawing, 120 + 14, 90), "255,255,255");
    EXPECT_EQ(rgb(drawing, 100, 70), "255,255,255");
    EXPECT_EQ(drawing.pixelAt(0, 0)[3], 255);
}

TEST(DrawingCanvas, UndoRedoAndClearGiveBackTheSamePixels)
{
    DrawingCanvas canvas(W, H, Scale, std::nullopt);
    Bitmap blank = canvas.bitmap();
    line(canvas, 20, 215, 40, 40);
    Bitmap one = canvas.bitmap();
    line(canvas, 24, 30, 60, 170, 28);
    Bitmap two = canvas.bitmap();
    ASSERT_NE(one.rgba, two.rgba);

    struct Step {
        const char* what;
        void (DrawingCanvas::*act)();
        const Bitmap* expected;
        bool canUndo, canRedo;
    } steps[] = {
        { "undo", &DrawingCanvas::undo, &one, true, true },
        { "undo", &DrawingCanvas::undo, &blank, false, true },
        { "undo with nothing left", &DrawingCanvas::undo, &blank, false, true },
        { "redo", &DrawingCanvas::redo, &one, true, true },
        { "redo", &DrawingCanvas::redo, &two, true, false },
        { "redo with nothing left", &DrawingCanvas::redo, &two, true, false },
        { "clear", &DrawingCanvas::clear, &blank, true, false },
        { "undo the clear", &DrawingCanvas::undo, &two, true, true },
    };
    for (const Step& step : steps) {
        (canvas.*step.act)();
        EXPECT_TRUE(canvas.bitmap().rgba == step.expected->rgba) << step.what;
        EXPECT_EQ(canvas.canUndo(), step.canUndo) << step.what;
        EXPECT_EQ(canvas.canRedo(), step.canRedo) << step.what;
    }
    // A new stroke drops what redo would have brought back.
    canvas.undo();
    line(canvas, 50, 40, 160, 70);
    EXPECT_FALSE(canvas.canRedo());
}

TEST(DrawingCanvas, StartsFromTheAppsDrawingAndTheEraserPaintsWhite)
{
    Bitmap base = Bitmap::filled(W, H, 200, 100, 50);
    // Half transparent: seen over white, as the multiply sees it.
    base.pixelAt(0, 0)[3] = 0;
    DrawingCanvas canvas(W, H, Scale, base);
    EXPECT_EQ(rgb(canvas.bitmap(), 10, 10), "200,100,50");
    EXPECT_EQ(rgb(canvas.bitmap(), 0, 0), "255,255,255");
    line(canvas, 20, 255, 255, 255);
    EXPECT_EQ(rgb(canvas.bitmap(), 100, 40), "255,255,255");
    canvas.clear();
    canvas.undo();
    canvas.undo();
    EXPECT_EQ(rgb(canvas.bitmap(), 100, 40), "200,100,50");

    // A drawing of another size is not this screen's: white.
    DrawingCanvas other(W, H, Scale, Bitmap::filled(W / 2, H, 0, 0, 0));
    EXPECT_EQ(rgb(other.bitmap(), 10, 10), "255,255,255");
}

TEST(DrawingCanvas, KeptPixelsFollowEveryChangeExactly)
{
    // Brought up to date step by step, the kept pixels are the drawing's
    // at every step: across strokes that run off the edges, a tap, the
    // eraser, undo, redo and clear, at each of the drawing's scales.
    for (double scale : { 1.0, 2.0, 3.0 }) {
        auto w = static_cast<uint32_t>(W * scale / 2), h = static_cast<uint32_t>(H * scale / 2);
        DrawingCanvas canvas(w, h, scale, Bitmap::filled(w, h, 200, 180, 160));
        int step = 0;
        auto check = [&](const char* what) {
            ++step;
            ASSERT_TRUE(canvas.pixels() == canvas.bitmap().rgba)
                << what << " (step " << step << ", scale " << scale << ")";
        };
        check("the start");
        struct Stroke {
            const char* what;
            double x, y, dx, dy, width;
            uint8_t grey;
        } strokes[] = {
            { "a stroke within", 10, 10, 3.5, 1.25, 6, 40 },
            { "a stroke off the top left", 8, 6, -2.5, -1.5, 13, 90 },
            { "a stroke off the bottom right", 70, 40, 2.75, 1.75, 9, 0 },
            { "the eraser across the others", 0, 30, 4.5, -1, 21, 255 },
        };
        for (const Stroke& s : strokes) {
            canvas.beginStroke({ s.x, s.y }, s.grey, s.grey, s.grey, s.width);
            check(s.what);
            for (int i = 1; i <= 12; ++i) {
                canvas.extendStroke({ s.x + i * s.dx, s.y + i * s.dy + (i % 2) });
                check(s.what);
            }
            canvas.endStroke();
            check(s.what);
        }
        canvas.beginStroke({ 30.3, 20.6 }, 10, 200, 30, 4);
        canvas.endStroke();
        check("a tap");
        for (auto [what, act] : { std::pair { "undo", &DrawingCanvas::undo },
                                  { "undo", &DrawingCanvas::undo },
                                  { "redo", &DrawingCanvas::redo },
                                  { "clear", &DrawingCanvas::clear },
                                  { "undo the clear", &DrawingCanvas::undo } }) {
            (canvas.*act)();
            check(what);
        }
        // Several changes between two looks at it.
        line(canvas, 25, 20, 20, 200);
        line(canvas, 35, 200, 20, 20, 3);
        check("two strokes at once");
    }
}

} // namespace
