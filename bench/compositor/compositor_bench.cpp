// Rendering a full 750 × 1334 window (an app image under a full-window
// multiply view showing a pattern drawing) against a plain copy of one
// frame. The "render_over_copy" counter is the ratio of the two, both
// timed in the same run.
#include <UIKit/UIKit.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>

namespace {

constexpr size_t kWidth = 750, kHeight = 1334;
constexpr double kScale = 2;

std::vector<uint8_t> randomPixels(std::mt19937& random, bool opaque)
{
    std::vector<uint8_t> px(kWidth * kHeight * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        uint32_t a = opaque ? 255 : random() % 256;
        for (size_t c = 0; c < 3; ++c)
            px[i + c] = static_cast<uint8_t>(random() % (a + 1));
        px[i + 3] = static_cast<uint8_t>(a);
    }
    return px;
}

// The window as the in-app module leaves it with the effect on.
struct Scene {
    AutoreleaseScope pool;
    UIWindow* window;

    explicit Scene(bool withFilterView)
    {
        std::mt19937 random(7);
        CGRect bounds = CGRectMake(0, 0, kWidth / kScale, kHeight / kScale);
        window = UIWindow::alloc()->initWithFrame(bounds);
        UIView* app = UIView::alloc()->initWithFrame(bounds);
        app->setContentsImage(UIImage::imageWithPixels_np(kWidth, kHeight, randomPixels(random, true), kScale));
        window->addSubview(app);
        app->release();
        if (!withFilterView)
            return;
        UIView* filter = UIView::alloc()->initWithFrame(bounds);
        UIColor* pattern = UIColor::alloc()->initWithPatternImage(
            UIImage::imageWithPixels_np(kWidth, kHeight, randomPixels(random, false), kScale));
        filter->setBackgroundColor(pattern);
        pattern->release();
        filter->layer()->setCompositingFilter(CAFilter::filterWithType(NSSTR(kCAFilterMultiply)));
        filter->layer()->setZPosition(3.4028234663852886e38);
        window->addSubview(filter);
        filter->release();
    }
    ~Scene() { window->release(); }
};

void BM_FrameCopy(benchmark::State& state)
{
    std::vector<uint8_t> src(kWidth * kHeight * 4, 1), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMillisecond);

void renderBench(benchmark::State& state, bool withFilterView)
{
    Scene scene(withFilterView);
    std::vector<uint8_t> src(kWidth * kHeight * 4, 1), dst(src.size());
    double renderSeconds = 0, copySeconds = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto t0 = Clock::now();
        CAPixelBuffer frame = scene.window->renderPixelsAtScale(kScale);
        benchmark::DoNotOptimize(frame.rgba.data());
        auto t1 = Clock::now();
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        renderSeconds += std::chrono::duration<double>(t1 - t0).count();
        copySeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["render_over_copy"] = copySeconds > 0 ? renderSeconds / copySeconds : 0;
}

void BM_RenderWindowWithMultiplyView(benchmark::State& state) { renderBench(state, true); }
void BM_RenderWindowAppOnly(benchmark::State& state) { renderBench(state, false); }
BENCHMARK(BM_RenderWindowWithMultiplyView)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderWindowAppOnly)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
