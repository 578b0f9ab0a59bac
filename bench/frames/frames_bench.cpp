// An app's frame commit as the device's app host makes it at the end of a
// run-loop turn (UIScreenFrame_np's damage, drawn straight into the back
// slot of the frame buffer SpringBoard reads): an opaque app image under
// the in-app module's full-window multiply view with a random drawing, and
// a small 20 x 20 point view. Each figure is timed against its reference in
// the same iterations:
//   FrameCommit/idle    a turn that changed nothing, on a 750 x 1334
//                       screen, against a full-frame commit (what every
//                       turn cost before frames tracked their damage):
//                       about nothing (within 0.01)
//   FrameCommit/small   the small view's colour changed: within 0.05 of
//                       a full-frame commit
//   FrameCommit/whole   a full-frame commit on a 1170 x 2532 screen
//                       against the three-stream floor: the multiply
//                       kernel alone writing app x drawing into the same
//                       slot from the same images, out = a op b, each
//                       pixel read twice and written once: within 1.2
#include "BenchPixels.h"
#include "BenchTable.h"

#include "FrameBuffer.h"
#include "TempFolder.h"

#include <QuartzCore/CABlend.h>
#include <UIKit/UIKit.h>
#include <UIKit/UIKitHost_np.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

struct ScreenSize {
    uint32_t width, height;
    double scale;
};
constexpr ScreenSize kPhone { 750, 1334, 2 }, kLargePhone { 1170, 2532, 3 };

using bench::randomPixels;

struct App {
    AutoreleaseScope pool;
    TempFolder temp { "inkwisp-bench-frames" };
    std::filesystem::path folder = temp.path();
    UIWindow* window = nullptr;
    UIView* button = nullptr;
    UIColor* colours[2] = {};
    ScreenSize size;
    UIScreenFrame_np screenFrame;
    simdev::FrameBufferWriter buffer;
    // What the full-frame reference draws into (a buffer of its own, so it
    // leaves the measure's slots alone).
    simdev::FrameBufferWriter wholeBuffer;
    // The images the multiply view and the app show.
    CGImage *appImage = nullptr, *drawingImage = nullptr;

    explicit App(ScreenSize s) : size(s)
    {
        if (folder.empty())
            std::abort();
        std::mt19937 random(7);
        uint32_t width = s.width, height = s.height;
        double scale = s.scale;
        UIScreenConfigureMainScreen_np(CGSize { width / scale, height / scale }, scale);
        CGRect bounds = CGRectMake(0, 0, width / scale, height / scale);
        window = UIWindow::alloc()->initWithFrame(bounds);
        UIView* content = UIView::alloc()->initWithFrame(bounds);
        UIImage* appPicture
            = UIImage::imageWithPixels_np(width, height, randomPixels(random, size_t(width) * height, true), scale);
        appImage = appPicture->cgImage();
        content->setContentsImage(appPicture);
        window->addSubview(content);
        content->release();
        button = UIView::alloc()->initWithFrame(CGRectMake(100, 200, 20, 20));
        colours[0] = UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1);
        colours[1] = UIColor::colorWithRed_green_blue_alpha(0, 0, 1, 1);
        button->setBackgroundColor(colours[0]);
        content->addSubview(button);
        UIView* filter = UIView::alloc()->initWithFrame(bounds);
        UIImage* drawing
            = UIImage::imageWithPixels_np(width, height, randomPixels(random, size_t(width) * height, false), scale);
        drawingImage = drawing->cgImage();
        UIColor* pattern = UIColor::alloc()->initWithPatternImage(drawing);
        filter->setBackgroundColor(pattern);
        pattern->release();
        filter->layer()->setCompositingFilter(CAFilter::filterWithType(NSSTR(kCAFilterMultiply)));
        window->addSubview(filter);
        filter->release();
        if (!buffer.open((folder / "app.frame").string(), width, height)
            || !wholeBuffer.open((folder / "whole.frame").string(), width, height))
            std::abort();
        commit();
        commitWhole();
    }
    ~App()
    {
        button->release();
        window->release();
    }

    // What changed, drawn into the buffer's back slot and published, as
    // AppRuntime::commitFrame does.
    static void draw(simdev::FrameBufferWriter& into, const std::vector<simdev::FrameRect>& changed)
    {
        std::vector<simdev::FrameRect> redraw;
        uint8_t* slot = into.beginFrame(changed, redraw);
        for (const simdev::FrameRect& r : redraw) {
            CAPixelRect_np rect { r.x, r.y, r.width, r.height };
            UIScreenRenderer_np::renderScreenIntoPixels_np(UIScreen::mainScreen(), slot, into.width(), into.height(),
                                                           &rect);
        }
        if (!into.finishFrame())
            std::abort();
    }

    // The app host's commit: what changed, redrawn and published.
    void commit()
    {
        std::vector<CAPixelRect_np> drawn;
        size_t w = 0, h = 0;
        screenFrame.takeChanges(UIScreen::mainScreen(), drawn, w, h);
        if (drawn.empty())
            return;
        std::vector<simdev::FrameRect> changed;
        for (const CAPixelRect_np& r : drawn)
            changed.push_back({ uint32_t(r.x), uint32_t(r.y), uint32_t(r.width), uint32_t(r.height) });
        draw(buffer, changed);
    }

    // Every turn before damage was tracked: the whole screen.
    void commitWhole()
    {
        draw(wholeBuffer, { simdev::FrameRect { 0, 0, size.width, size.height } });
        benchmark::ClobberMemory();
    }

    // The floor of a full frame: the multiply kernel alone, the drawing
    // over the app image into the slot a frame is drawn into next.
    void multiplyFloor()
    {
        std::vector<simdev::FrameRect> redraw;
        uint8_t* slot = wholeBuffer.beginFrame({ simdev::FrameRect { 0, 0, size.width, size.height } }, redraw);
        size_t row = size_t(size.width) * 4;
        for (uint32_t y = 0; y < size.height; ++y)
            blendMultiplyOntoSpan(slot + y * row, appImage->rowAt(y), drawingImage->rowAt(y), size.width);
        if (!wholeBuffer.finishFrame())
            std::abort();
        benchmark::ClobberMemory();
    }
};

void BM_FrameCommitIdle(benchmark::State& state)
{
    App app(kPhone);
    bench::RatioTimer timer;
    for (auto _ : state)
        timer.iteration(
            state, [&] { app.commit(); }, [&] { app.commitWhole(); });
    timer.report(state, "full frame", 0.01);
}
// The iterations are fixed: timed by the idle commit alone, the run would
// go on until the full-frame references had taken hours.
BENCHMARK(BM_FrameCommitIdle)
    ->Name("FrameCommit/idle")
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

void BM_FrameCommitSmall(benchmark::State& state)
{
    App app(kPhone);
    bench::RatioTimer timer;
    size_t turn = 0;
    // The first frame drawn into the other slot copies the whole of the
    // first frame into it (and faults in its pages), 5 to 6 ms once: as
    // after every time the app gives its back slot back. The figure is the
    // turns after that one.
    app.button->setBackgroundColor(app.colours[++turn % 2]);
    app.commit();
    for (auto _ : state)
        timer.iteration(
            state,
            [&] {
                app.button->setBackgroundColor(app.colours[++turn % 2]);
                app.commit();
            },
            [&] { app.commitWhole(); });
    timer.report(state, "full frame", 0.05);
}
BENCHMARK(BM_FrameCommitSmall)
    ->Name("FrameCommit/small")
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

void BM_FrameCommitWhole(benchmark::State& state)
{
    App app(kLargePhone);
    bench::RatioTimer timer;
    // Both slots drawn once first, so neither side pays for faulting in a
    // slot's pages.
    app.commitWhole();
    app.multiplyFloor();
    for (auto _ : state)
        timer.iteration(
            state, [&] { app.commitWhole(); }, [&] { app.multiplyFloor(); });
    timer.report(state, "3-stream floor", 1.2);
}
BENCHMARK(BM_FrameCommitWhole)
    ->Name("FrameCommit/whole/1170x2532")
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

} // namespace

INKWISP_BENCH_MAIN();
