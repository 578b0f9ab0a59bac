// The live page's server at work on one new frame of a 2048 x 2732 screen
// (a screen of flat colour bands, like the demo app's) in which a stroke's
// step changed a 40 x 40 pixel square: it reads that square from the app's
// frame buffer, puts it in its copy of the screen and encodes it as the
// frame's patch (LiveFrames). The reference, in the same iterations, is
// what every frame cost before: the whole frame read and encoded as one
// PNG. Target: the small change within 2 ms, given as the ratio 2 ms is of
// the reference.
#include "BenchTable.h"

#include "FrameBuffer.h"
#include "LiveFrames.h"
#include "TempFolder.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr uint32_t kWidth = 2048, kHeight = 2732;
constexpr uint32_t kSide = 40;
constexpr double kTargetMs = 2;

std::vector<uint8_t> bands()
{
    std::vector<uint8_t> px(size_t(kWidth) * kHeight * 4);
    const uint8_t colours[5][3]
        = { { 255, 0, 80 }, { 255, 200, 0 }, { 0, 200, 100 }, { 0, 120, 255 }, { 160, 0, 255 } };
    for (size_t y = 0; y < kHeight; ++y)
        for (size_t x = 0; x < kWidth; ++x) {
            uint8_t* p = &px[(y * kWidth + x) * 4];
            std::copy_n(colours[(x + y) / 120 % 5], 3, p);
            p[3] = 255;
        }
    return px;
}

void BM_ServeSmallChange(benchmark::State& state)
{
    TempFolder folder { "inkwisp-bench-live" };
    if (folder.path().empty())
        std::abort();
    std::string path = (std::filesystem::path(folder.path()) / "app.frame").string();
    std::vector<uint8_t> pixels = bands();
    simdev::FrameBufferWriter app;
    if (!app.open(path, kWidth, kHeight) || !app.commit(pixels.data(), {}))
        std::abort();
    simdev::LiveFrames frames;
    auto first = simdev::readFrameBuffer(path, kWidth, kHeight);
    if (!first)
        std::abort();
    frames.showWhole(simdev::Bitmap { kWidth, kHeight, std::move(first->rgba) }, true);

    bench::RatioTimer timer;
    std::vector<uint8_t> pieces;
    double referenceSeconds = 0;
    size_t step = 0;
    for (auto _ : state) {
        // The app's next frame: the stroke moved on (untimed).
        simdev::FrameRect square { uint32_t(200 + step * 7 % 1500), uint32_t(300 + step * 11 % 2000), kSide, kSide };
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x) {
                uint8_t* p = &pixels[((size_t(square.y) + y) * kWidth + square.x + x) * 4];
                p[0] = uint8_t(30 + step);
                p[1] = 60;
                p[2] = 170;
            }
        ++step;
        if (!app.commit(pixels.data(), { square }))
            std::abort();
        timer.iteration(
            state,
            [&] {
                auto read = simdev::readFrameBufferRects(path, kWidth, kHeight, { square }, pieces);
                if (!read)
                    std::abort();
                frames.showChanged({ square }, pieces, true);
            },
            [&] {
                auto t0 = std::chrono::steady_clock::now();
                auto whole = simdev::readFrameBuffer(path, kWidth, kHeight);
                if (!whole)
                    std::abort();
                auto png = simdev::encodePng(simdev::Bitmap { kWidth, kHeight, std::move(whole->rgba) });
                benchmark::DoNotOptimize(png);
                referenceSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            });
    }
    double referenceMs = referenceSeconds / double(state.iterations()) * 1e3;
    timer.report(state, "whole frame read+PNG", referenceMs > 0 ? kTargetMs / referenceMs : 0);
}
BENCHMARK(BM_ServeSmallChange)
    ->Name("ServeFrame/small")
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

} // namespace

INKWISP_BENCH_MAIN();
