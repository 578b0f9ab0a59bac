// loadSettings with a full-screen drawing (750 × 1334, opaque white with
// coloured strokes, as the drawing panel writes it) against a bare libspng
// decode of the same PNG bytes to RGBA8, in the same iterations. Target:
// within 1.05x. The loader's extra work is reading the two files, the
// premultiply (only where alpha is below 255), the pattern colour and
// reading the file to its end; it leaves out the zlib stream's Adler-32,
// which the bare decode checks (about a quarter of its time): the
// loader checks every chunk's CRC-32 instead.
#include "BenchTable.h"
#include "TempFolder.h"

#include <CoreFoundation/CFHost_np.h>
#include <CoreFoundation/CFSystemLog_np.h>
#include <UIKit/UIKit.h>
#include <UIKit/UIKitHost_np.h>

#include <spng.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

extern "C" bool inkwispBenchLoadSettings(const char* bundleIdentifier);

namespace {

constexpr char kIdentifier[] = "com.example.bench";
constexpr size_t kWidth = 750, kHeight = 1334;

// White with a few thick diagonal strokes in colour.
std::vector<uint8_t> drawingPixels()
{
    std::vector<uint8_t> px(kWidth * kHeight * 4, 255);
    const uint8_t colours[3][3] = { { 20, 60, 200 }, { 220, 30, 30 }, { 30, 160, 60 } };
    for (size_t y = 0; y < kHeight; ++y) {
        for (size_t x = 0; x < kWidth; ++x) {
            size_t band = (x + y) % 260;
            if (band < 18) {
                const uint8_t* c = colours[(x + y) / 260 % 3];
                std::copy(c, c + 3, &px[(y * kWidth + x) * 4]);
            }
        }
    }
    return px;
}

struct Device {
    TempFolder folder { "inkwisp-bench" };
    std::filesystem::path root = folder.path();
    std::vector<uint8_t> png;

    Device()
    {
        if (root.empty())
            std::abort();
        CFDeviceRootSet_np(root.string());
        CFSystemLogSetEcho_np(false);
        UIScreenConfigureMainScreen_np(CGSize { 375, 667 }, 2);
        std::filesystem::path settings = root / "var/mobile/Library/Preferences/InkWisp";
        std::filesystem::create_directories(settings);
        {
            AutoreleaseScope pool;
            NSData* data = UIImagePNGRepresentation(UIImage::imageWithPixels_np(kWidth, kHeight, drawingPixels(), 2));
            png = data->vector();
        }
        std::ofstream(settings / (std::string(kIdentifier) + ".png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        std::ofstream(settings / (std::string(kIdentifier) + ".plist"))
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\"><dict><key>enabled</key><true/></dict></plist>\n";
    }
};

// libspng alone: the PNG bytes from memory to RGBA8 in a new buffer,
// not zeroed first (the decode writes every byte).
void bareDecode(const std::vector<uint8_t>& png)
{
    spng_ctx* ctx = spng_ctx_new(0);
    size_t size = 0;
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
    spng_decode_image(ctx, out.get(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    benchmark::DoNotOptimize(out.get());
    spng_ctx_free(ctx);
}

void BM_LoadSettings(benchmark::State& state)
{
    Device device;
    bench::RatioTimer timer;
    for (auto _ : state) {
        timer.iteration(
            state,
            [&] {
                AutoreleaseScope pool;
                if (!inkwispBenchLoadSettings(kIdentifier))
                    state.SkipWithError("loadSettings made no colour");
            },
            [&] { bareDecode(device.png); });
    }
    timer.report(state, "libspng decode", 1.05);
}
BENCHMARK(BM_LoadSettings)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

INKWISP_BENCH_MAIN();
