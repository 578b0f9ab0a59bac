// An app's frame commit as the device's app host makes it at the end of a
// run-loop turn (UIScreenFrame_np, then the frame buffer SpringBoard
// reads), on a 750 x 1334 screen: an opaque app image under the in-app
// module's full-window multiply view with a random drawing, and a small
// 20 x 20 point view. Each figure is timed against a full-frame commit
// (the whole screen rendered and copied into the buffer, what every turn
// cost before frames tracked their damage) in the same iterations:
//   FrameCommit/idle    a turn that changed nothing: target about nothing
//                       (within 0.01 of a full frame)
//   FrameCommit/small   the small view's colour changed: within 0.05
#include "BenchPixels.h"
#include "BenchTable.h"

#include "FrameBuffer.h"
#include "TempFolder.h"

#include <UIKit/UIKit.h>
#include <UIKit/UIKitHost_np.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

constexpr size_t kWidth = 750, kHeight = 1334;
constexpr double kScale = 2;

using bench::randomPixels;

struct App {
    AutoreleaseScope pool;
    TempFolder temp { "inkwisp-bench-frames" };
    std::filesystem::path folder = temp.path();
    UIWindow* window = nullptr;
    UIView* button = nullptr;
    UIColor* colours[2] = {};
    UIScreenFrame_np screenFrame;
    simdev::FrameBufferWriter buffer;
    // What the full-frame reference renders into and commits to (a buffer
    // of its own, so its copies leave the measure's slots alone).
    CAPixelBuffer whole;
    simdev::FrameBufferWriter wholeBuffer;

    App()
    {
        if (folder.empty())
            std::abort();
        std::mt19937 random(7);
        UIScreenConfigureMainScreen_np(CGSize { kWidth / kScale, kHeight / kScale }, kScale);
        CGRect bounds = CGRectMake(0, 0, kWidth / kScale, kHeight / kScale);
        window = UIWindow::alloc()->initWithFrame(bounds);
        UIView* content = UIView::alloc()->initWithFrame(bounds);
        content->setContentsImage(
            UIImage::imageWithPixels_np(kWidth, kHeight, randomPixels(random, kWidth * kHeight, true), kScale));
        window->addSubview(content);
        content->release();
        button = UIView::alloc()->initWithFrame(CGRectMake(100, 200, 20, 20));
        colours[0] = UIColor::colorWithRed_green_blue_alpha(1, 0, 0, 1);
        colours[1] = UIColor::colorWithRed_green_blue_alpha(0, 0, 1, 1);
        button->setBackgroundColor(colours[0]);
        content->addSubview(button);
        UIView* filter = UIView::alloc()->initWithFrame(bounds);
        UIColor* pattern = UIColor::alloc()->initWithPatternImage(
            UIImage::imageWithPixels_np(kWidth, kHeight, randomPixels(random, kWidth * kHeight, false), kScale));
        filter->setBackgroundColor(pattern);
        pattern->release();
        filter->layer()->setCompositingFilter(CAFilter::filterWithType(NSSTR(kCAFilterMultiply)));
        window->addSubview(filter);
        filter->release();
        if (!buffer.open((folder / "app.frame").string(), kWidth, kHeight)
            || !wholeBuffer.open((folder / "whole.frame").string(), kWidth, kHeight))
            std::abort();
        commit();
    }
    ~App()
    {
        button->release();
        window->release();
    }

    // The app host's commit: what changed, redrawn and published.
    void commit()
    {
        std::vector<CAPixelRect_np> drawn;
        screenFrame.update(UIScreen::mainScreen(), drawn);
        if (drawn.empty())
            return;
        std::vector<simdev::FrameRect> changed;
        for (const CAPixelRect_np& r : drawn)
            changed.push_back({ uint32_t(r.x), uint32_t(r.y), uint32_t(r.width), uint32_t(r.height) });
        (void)buffer.commit(screenFrame.pixels().rgba.data(), changed);
    }

    // Every turn before damage was tracked: the whole screen.
    void commitWhole()
    {
        UIScreenRenderer_np::renderScreenInto_np(UIScreen::mainScreen(), whole);
        (void)wholeBuffer.commit(whole.rgba.data(), { simdev::FrameRect { 0, 0, kWidth, kHeight } });
        benchmark::ClobberMemory();
    }
};

void BM_FrameCommitIdle(benchmark::State& state)
{
    App app;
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
    App app;
    bench::RatioTimer timer;
    size_t turn = 0;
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

} // namespace

INKWISP_BENCH_MAIN();
