// The capture as SpringBoard's action runs it: _UICreateScreenUIImage, then
// UIPasteboard setImage: on a device's pasteboard (a temporary device
// folder), against a memcpy of the frame in the same iterations. Target:
// within 5x. The screen provider hands out a copy of a committed
// 750 x 1334 frame kept in memory (a screen of flat colour bands, like the
// demo app's), so the figure is the platform's share: the image and the
// pasteboard write; how the device reads its committed frame is not in it.
// Encode alone is the PNG encode of the same image (no target).
#include "BenchTable.h"

#include <CoreFoundation/CFSystemLog_np.h>
#include <Foundation/DeviceRoot.h>
#include <UIKit/UIGetScreenImage.h>
#include <UIKit/UIKit.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

constexpr size_t kWidth = 750, kHeight = 1334;

std::vector<uint8_t> screenPixels()
{
    std::vector<uint8_t> px(kWidth * kHeight * 4);
    const uint8_t colours[5][3] = { { 255, 0, 80 }, { 255, 200, 0 }, { 0, 200, 100 }, { 0, 120, 255 }, { 160, 0, 255 } };
    for (size_t y = 0; y < kHeight; ++y)
        for (size_t x = 0; x < kWidth; ++x) {
            uint8_t* p = &px[(y * kWidth + x) * 4];
            std::copy_n(colours[(x + y) / 60 % 5], 3, p);
            p[3] = 255;
        }
    return px;
}

struct Device {
    std::filesystem::path root;
    std::vector<uint8_t> frame = screenPixels();

    Device()
    {
        char folder[] = "/tmp/inkwisp-bench-XXXXXX";
        root = mkdtemp(folder);
        device::setRoot(root.string());
        CFSystemLogSetEcho_np(false);
        UISetScreenImageProvider_np([this] {
            UIImage* image = UIImage::imageWithPixels_np(kWidth, kHeight, frame, 2);
            return static_cast<UIImage*>(image->retain());
        });
    }
    ~Device()
    {
        UISetScreenImageProvider_np(nullptr);
        device::setRoot("");
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

void BM_Capture(benchmark::State& state)
{
    Device device;
    std::vector<uint8_t> copy(device.frame.size());
    bench::RatioTimer timer;
    for (auto _ : state) {
        timer.iteration(
            state,
            [&] {
                AutoreleaseScope pool;
                id screenshot = _UICreateScreenUIImage();
                UIPasteboard::generalPasteboard()->setImage(reinterpret_cast<UIImage*>(screenshot));
                objc_release(screenshot);
            },
            [&] {
                std::memcpy(copy.data(), device.frame.data(), copy.size());
                benchmark::DoNotOptimize(copy.data());
                benchmark::ClobberMemory();
            });
    }
    timer.report(state, "memcpy", 5);
}
BENCHMARK(BM_Capture)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EncodeScreenPng(benchmark::State& state)
{
    AutoreleaseScope keep;
    UIImage* image = UIImage::imageWithPixels_np(kWidth, kHeight, screenPixels(), 2);
    for (auto _ : state) {
        AutoreleaseScope pool;
        benchmark::DoNotOptimize(UIImagePNGRepresentation(image));
    }
}
BENCHMARK(BM_EncodeScreenPng)->Unit(benchmark::kMillisecond);

} // namespace

INKWISP_BENCH_MAIN();
