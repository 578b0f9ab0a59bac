// The capture as SpringBoard's action runs it: _UICreateScreenUIImage, then
// UIPasteboard setImage: on a device's pasteboard (a temporary device
// folder), against a memcpy of the frame in the same iterations. Target:
// within 5x. The screen provider reads the app's committed 750 x 1334
// frame (a screen of flat colour bands, like the demo app's) from its
// frame buffer as SpringBoard does, straight into the image; the PNG is
// made by the pasteboard's writer thread, off the caller's, and waited for
// between iterations, untimed.
// Encode alone is the PNG encode of the same image (no target).
#include "BenchTable.h"

#include "FrameBuffer.h"
#include "TempFolder.h"

#include <CoreFoundation/CFHost_np.h>
#include <CoreFoundation/CFSystemLog_np.h>
#include <UIKit/UIGetScreenImage.h>
#include <UIKit/UIKit.h>
#include <UIKit/UIKitHost_np.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

constexpr size_t kWidth = 750, kHeight = 1334;

std::vector<uint8_t> screenPixels()
{
    std::vector<uint8_t> px(kWidth * kHeight * 4);
    const uint8_t colours[5][3]
        = { { 255, 0, 80 }, { 255, 200, 0 }, { 0, 200, 100 }, { 0, 120, 255 }, { 160, 0, 255 } };
    for (size_t y = 0; y < kHeight; ++y)
        for (size_t x = 0; x < kWidth; ++x) {
            uint8_t* p = &px[(y * kWidth + x) * 4];
            std::copy_n(colours[(x + y) / 60 % 5], 3, p);
            p[3] = 255;
        }
    return px;
}

struct Device {
    TempFolder folder { "inkwisp-bench" };
    std::filesystem::path root = folder.path();
    std::vector<uint8_t> frame = screenPixels();
    simdev::FrameBufferWriter app;

    Device()
    {
        if (root.empty())
            std::abort();
        CFDeviceRootSet_np(root.string());
        CFSystemLogSetEcho_np(false);
        std::string path = (root / "app.frame").string();
        if (!app.open(path, kWidth, kHeight) || !app.commit(frame.data(), {}))
            std::abort();
        // SpringBoardServer::createScreenImage.
        UISetScreenImageProvider_np([path] {
            auto read = simdev::readFrameBuffer(path, kWidth, kHeight);
            if (!read)
                std::abort();
            CGImage* pixels = CGImage::createWithPremultipliedPixels_np(kWidth, kHeight, std::move(read->rgba), true);
            UIImage* image = UIImage::imageWithCGImage_scale(pixels, 2);
            pixels->release();
            return static_cast<UIImage*>(image->retain());
        });
    }
    ~Device()
    {
        UISetScreenImageProvider_np(nullptr);
        UIPasteboard::waitForWrites_np();
        CFDeviceRootSet_np("");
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
        // The PNG is made after each capture, untimed, as a device makes
        // one capture a cycle: the next capture does not share the machine
        // with the last one's encode.
        UIPasteboard::waitForWrites_np();
    }
    timer.report(state, "memcpy", 5);
}
BENCHMARK(BM_Capture)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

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
