// The compositor with the in-app module's effect on: an opaque app image
// under a full-window multiply view showing a drawing, rendered into a
// screen, at the two screen sizes the device runs (750 × 1334 at scale 2,
// 1170 × 2532 at scale 3). Each figure is timed against its reference in
// the same iterations:
//   MultiplyFrame/<size>/<path>   a memcpy of one frame, timed alone
//                                 after every 8 renders, as many times
//                                 (target 3x with AVX2, 6x with SSE2; the
//                                 scalar path has no target)
//   MultiplyFrameVsPixman/<size>  pixman compositing the same frame (copy
//                                 the app, multiply the drawing over it):
//                                 at least 10x faster; a few iterations,
//                                 as pixman's general multiply is slow
//   StackedWindows/<n>            n full-screen app windows under the one
//                                 with the drawing, against one window: the
//                                 windows beneath cost nothing
//   DamagedQuarter                a quarter of the screen redrawn, against
//                                 the whole screen: within 0.4
// MultiplyNewFrame is the frame rendered into a new buffer each time, as
// UIScreenRenderer_np::renderScreen does (no target).
// The drawing is random premultiplied pixels, so no span is skipped as
// transparent or white: the slowest content a drawing can have.
#include "BenchPixels.h"
#include "BenchTable.h"

#include <QuartzCore/CABlend.h>
#include <UIKit/UIKit.h>
#include <UIKit/UIKitHost_np.h>

#include <pixman.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace {

struct ScreenSize {
    const char* name;
    size_t width, height;
    double scale;
};

const ScreenSize kSizes[] = { { "750x1334", 750, 1334, 2 }, { "1170x2532", 1170, 2532, 3 } };

// The app's and the drawing's pixels at one size, drawn once: Google
// Benchmark calls each benchmark several times while it settles on an
// iteration count, and drawing them anew each time took about a seventh of
// this program's time.
struct ScenePixels {
    std::vector<uint8_t> app, drawing;
};

const ScenePixels& scenePixels(const ScreenSize& s)
{
    static std::map<std::string, ScenePixels> made;
    auto found = made.find(s.name);
    if (found != made.end())
        return found->second;
    std::mt19937 random(7);
    ScenePixels px;
    px.app = bench::randomPixels(random, s.width * s.height, true);
    px.drawing = bench::randomPixels(random, s.width * s.height, false);
    return made.emplace(s.name, std::move(px)).first->second;
}

// The screen as the in-app module leaves it: `apps` full-screen windows
// with an opaque app image each, the last one with the filter view.
struct Scene {
    AutoreleaseScope pool;
    ScreenSize size;
    std::vector<UIWindow*> windows;
    const std::vector<uint8_t>& app;
    const std::vector<uint8_t>& drawing;

    Scene(const ScreenSize& s, size_t apps) : size(s), app(scenePixels(s).app), drawing(scenePixels(s).drawing)
    {
        UIScreenConfigureMainScreen_np(CGSize { s.width / s.scale, s.height / s.scale }, s.scale);
        CGRect bounds = CGRectMake(0, 0, s.width / s.scale, s.height / s.scale);
        for (size_t i = 0; i < apps; ++i) {
            UIWindow* window = UIWindow::alloc()->initWithFrame(bounds);
            UIView* content = UIView::alloc()->initWithFrame(bounds);
            content->setContentsImage(UIImage::imageWithPixels_np(s.width, s.height, app, s.scale));
            window->addSubview(content);
            content->release();
            windows.push_back(window);
        }
        UIView* filter = UIView::alloc()->initWithFrame(bounds);
        UIColor* pattern
            = UIColor::alloc()->initWithPatternImage(UIImage::imageWithPixels_np(s.width, s.height, drawing, s.scale));
        filter->setBackgroundColor(pattern);
        pattern->release();
        filter->layer()->setCompositingFilter(CAFilter::filterWithType(NSSTR(kCAFilterMultiply)));
        filter->layer()->setZPosition(3.4028234663852886e38);
        windows.back()->addSubview(filter);
        filter->release();
    }
    ~Scene()
    {
        for (UIWindow* w : windows)
            w->release();
    }

    // Into a kept frame, as a compositor draws (see NewFrame for a fresh
    // buffer each time).
    CAPixelBuffer frame;
    void render() { UIScreenRenderer_np::renderScreenInto_np(UIScreen::mainScreen(), frame); }
};

// A frame-sized memcpy between buffers of its own.
struct FrameCopy {
    std::vector<uint8_t> src, dst;
    explicit FrameCopy(size_t bytes) : src(bytes, 1), dst(bytes) { }
    void operator()()
    {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
};

// pixman compositing the same frame: the app copied into the frame, the
// drawing multiplied over it.
struct PixmanFrame {
    std::vector<uint32_t> frame;
    pixman_image_t *app, *drawing, *dst;
    explicit PixmanFrame(Scene& scene)
    {
        int w = static_cast<int>(scene.size.width), h = static_cast<int>(scene.size.height);
        frame.resize(scene.size.width * scene.size.height);
        // RGBA bytes in memory are a8b8g8r8 in pixman's little-endian words.
        // Sources only: pixman reads them and writes `frame`.
        auto bits = [](const std::vector<uint8_t>& px) {
            return reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(px.data()));
        };
        app = pixman_image_create_bits(PIXMAN_a8b8g8r8, w, h, bits(scene.app), w * 4);
        drawing = pixman_image_create_bits(PIXMAN_a8b8g8r8, w, h, bits(scene.drawing), w * 4);
        dst = pixman_image_create_bits(PIXMAN_a8b8g8r8, w, h, frame.data(), w * 4);
    }
    ~PixmanFrame()
    {
        pixman_image_unref(app);
        pixman_image_unref(drawing);
        pixman_image_unref(dst);
    }
    void operator()()
    {
        int w, h;
        w = pixman_image_get_width(dst);
        h = pixman_image_get_height(dst);
        pixman_image_composite32(PIXMAN_OP_SRC, app, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
        pixman_image_composite32(PIXMAN_OP_MULTIPLY, drawing, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
        benchmark::ClobberMemory();
    }
};

// Runs `body` with the blend path `path`, restoring the default after.
struct UsingPath {
    CABlendPath_np before = CABlendActivePath_np();
    bool ok;
    explicit UsingPath(CABlendPath_np path) : ok(CABlendUsePath_np(path)) { }
    ~UsingPath() { CABlendUsePath_np(before); }
};

void BM_FrameCopy(benchmark::State& state)
{
    FrameCopy copy(kSizes[state.range(0)].width * kSizes[state.range(0)].height * 4);
    for (auto _ : state)
        copy();
    state.SetLabel(kSizes[state.range(0)].name);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(copy.src.size()));
}

void BM_MultiplyFrame(benchmark::State& state, const ScreenSize& size, CABlendPath_np path, double target)
{
    UsingPath using_(path);
    if (!using_.ok) {
        state.SkipWithError("this processor cannot run the path");
        return;
    }
    Scene scene(size, 1);
    FrameCopy copy(size.width * size.height * 4);
    bench::RatioTimer timer;
    // The copy alone, as many times, after every few renders: between
    // renders it would find its buffers out of the caches the render
    // filled, and run slower than a copy does.
    for (auto _ : state)
        timer.iterationWithReferenceAlone(
            state,
            [&] {
                scene.render();
                benchmark::DoNotOptimize(scene.frame.rgba.data());
            },
            copy);
    timer.finishBlocks(copy);
    if (target > 0)
        timer.report(state, "memcpy", target);
}

// The same frame rendered into a new buffer each time
// (UIScreenRenderer_np::renderScreen): the allocation and its zeroing on
// top. No target.
void BM_MultiplyNewFrame(benchmark::State& state, const ScreenSize& size)
{
    Scene scene(size, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(UIScreenRenderer_np::renderScreen(UIScreen::mainScreen()).rgba.data());
}

void BM_MultiplyFrameVsPixman(benchmark::State& state, const ScreenSize& size)
{
    Scene scene(size, 1);
    PixmanFrame pixman(scene);
    bench::RatioTimer timer;
    for (auto _ : state)
        timer.iteration(
            state,
            [&] {
                scene.render();
                benchmark::DoNotOptimize(scene.frame.rgba.data());
            },
            pixman);
    timer.report(state, "pixman", 0.1);
}

void BM_StackedWindows(benchmark::State& state)
{
    Scene one(kSizes[0], 1);
    Scene many(kSizes[0], static_cast<size_t>(state.range(0)));
    bench::RatioTimer timer;
    // Both scenes share the main screen; render the one whose windows are
    // shown, hiding the other's.
    auto show = [](Scene& s, bool shown) {
        for (UIWindow* w : s.windows)
            w->setHidden(!shown);
    };
    for (auto _ : state) {
        timer.iteration(
            state,
            [&] {
                show(one, false);
                show(many, true);
                many.render();
            },
            [&] {
                show(many, false);
                show(one, true);
                one.render();
            });
    }
    timer.report(state, "1 window", 1.1);
}

void BM_DamagedQuarter(benchmark::State& state)
{
    Scene scene(kSizes[0], 1);
    scene.render();
    CAPixelBuffer& frame = scene.frame;
    std::vector<CALayerPlacement_np> stack { { scene.windows[0]->layer(), CGPoint {} } };
    CAPixelRect_np quarter { 0, 0, frame.width / 2, frame.height / 2 };
    bench::RatioTimer timer;
    for (auto _ : state) {
        timer.iteration(
            state, [&] { CARenderLayerStackInto_np(stack, kSizes[0].scale, frame, &quarter); },
            [&] { CARenderLayerStackInto_np(stack, kSizes[0].scale, frame); });
    }
    // A quarter of the pixels, plus the fixed cost of a frame (its spans
    // are built whatever the damage): at most 0.4 of the whole.
    timer.report(state, "whole screen", 0.4);
}

void registerAll()
{
    // Figures without a target run for a tenth of a second.
    benchmark::RegisterBenchmark("FrameCopy", &BM_FrameCopy)
        ->Arg(0)
        ->Arg(1)
        ->MinTime(0.1)
        ->Unit(benchmark::kMillisecond);
    const struct {
        CABlendPath_np path;
        double target;
    } paths[] = { { CABlendPath_np::avx2, 3 }, { CABlendPath_np::sse2, 6 }, { CABlendPath_np::scalar, 0 } };
    for (const ScreenSize& size : kSizes) {
        for (const auto& p : paths) {
            std::string name = std::string("MultiplyFrame/") + size.name + "/" + CABlendPathName_np(p.path);
            auto* multiply = benchmark::RegisterBenchmark(name.c_str(), &BM_MultiplyFrame, size, p.path, p.target)
                                 ->UseManualTime()
                                 ->Unit(benchmark::kMillisecond);
            if (p.target == 0)
                multiply->MinTime(0.1);
        }
        benchmark::RegisterBenchmark((std::string("MultiplyNewFrame/") + size.name).c_str(), &BM_MultiplyNewFrame, size)
            ->MinTime(0.1)
            ->Unit(benchmark::kMillisecond);
        std::string name = std::string("MultiplyFrameVsPixman/") + size.name;
        benchmark::RegisterBenchmark(name.c_str(), &BM_MultiplyFrameVsPixman, size)
            ->UseManualTime()
            ->Iterations(8)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("StackedWindows", &BM_StackedWindows)
        ->Arg(2)
        ->Arg(4)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("DamagedQuarter", &BM_DamagedQuarter)->UseManualTime()->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv)
{
    registerAll();
    return bench::benchMain(argc, argv);
}
