// `inkwisp-device demo [--out DIR]`: the whole cycle on a fresh device.
//
// It boots a new device in DIR/device, installs a sample app whose
// Default.png is colourful, launches it and saves what the screen shows
// (before.png). It fires the action, saves the pasteboard once the capture
// put the screen there (captured.png), lets the panel draw its sample and
// send the app back, and saves the screen once the app is in front again
// (after.png), then the system log (log.txt). Three checks follow, one line
// each, and the exit status is non-zero when any fails:
//   1. the captured image is the app as before, with no drawing on it;
//   2. the app is in front again;
//   3. in after.png a pixel under a stroke is the app's pixel multiplied by
//      the stroke's colour, and a pixel under white is unchanged.
#include "Commands.h"

#include "Bitmap.h"
#include "Files.h"
#include "PasteboardReader.h"
#include "Pattern.h"
#include "Plist.h"
#include "StrokeSet.h"

#include <inkwisp_constants.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

namespace fs = std::filesystem;

namespace simdev {

namespace {

constexpr char SampleIdentifier[] = "com.example.inkwisp.sample";
// Generous: a sanitizer build is slow, and nothing here waits longer than
// the step it waits for.
constexpr double StepTimeout = 60;

bool waitFor(const std::function<bool()>& condition)
{
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < StepTimeout) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

bool makeSampleApp(const std::string& folder, const ScreenConfig& screen, std::string& error)
{
    Plist info = Plist::dictionary();
    info.setString("CFBundleIdentifier", SampleIdentifier);
    info.setString("CFBundleDisplayName", "Sample");
    info.setString("CFBundleExecutable", "Sample");
    return makeFolders(folder, error) && info.writeFile(folder + "/Info.plist", error)
        && writePngFile(folder + "/Default.png", colourfulPattern(screen.pixelWidth(), screen.pixelHeight()), error);
}

struct Probe {
    uint32_t x = 0, y = 0;
};

Probe probeAt(StrokePoint point, double scale)
{
    return { static_cast<uint32_t>(point.x * scale), static_cast<uint32_t>(point.y * scale) };
}

std::string rgb(const uint8_t* p)
{
    return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ")";
}

bool sameSize(const Bitmap& a, const Bitmap& b) { return a.width == b.width && a.height == b.height; }

// The largest difference of any channel between two pictures of one size.
int largestDifference(const Bitmap& a, const Bitmap& b)
{
    int largest = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i)
        largest = std::max(largest, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
    return largest;
}

class Demo {
public:
    Demo(std::string out, std::string root) : out_(std::move(out)), device_(std::move(root)) { }

    int run()
    {
        std::string error;
        if (!freshDevice(error))
            return fail(error);
        int status = cycle(error);
        std::string shutdownError;
        device_.shutdown(shutdownError);
        if (status != 0 && !error.empty())
            return fail(error);
        return status;
    }

private:
    bool freshDevice(std::string& error)
    {
        if (!makeFolders(out_, error))
            return false;
        const std::string& root = device_.layout().root;
        if (fs::exists(root)) {
            if (!device_.exists() && !fs::is_empty(root)) {
                error = root + " exists and is not a device; remove it or pick another --out";
                return false;
            }
            if (device_.isRunning())
                device_.shutdown(error);
            std::error_code ec;
            fs::remove_all(root, ec);
            if (ec) {
                error = "cannot remove the old device at " + root + ": " + ec.message();
                return false;
            }
        }
        BootOptions options;
        return device_.boot(options, error);
    }

    int cycle(std::string& error)
    {
        const ScreenConfig screen = ScreenConfig::read(device_.layout().screenConfig());
        std::string sample = device_.layout().root + "/var/tmp/Sample.app";
        if (!makeSampleApp(sample, screen, error) || !device_.install(sample, error))
            return 1;
        if (!device_.request({ "launch", SampleIdentifier }, error) || !device_.settle(error))
            return 1;
        auto before = device_.screen(error);
        if (!before || !writePngFile(out_ + "/before.png", *before, error))
            return 1;
        say("saved before.png: the sample app in front");

        auto fired = device_.request({ "fire", "receive" }, error);
        if (!fired)
            return 1;
        say("fired the action: " + *fired);
        if (*fired != "handled") {
            error = "nobody handled the action";
            return 1;
        }

        const std::string pasteboard = device_.layout().pasteboardFile();
        if (!waitFor([&] { return isFile(pasteboard); })) {
            error = "the capture never put an image on the pasteboard";
            return 1;
        }
        auto captured = readPasteboard(device_.layout());
        if (!captured || !writePngFile(out_ + "/captured.png", *captured, error)) {
            error = error.empty() ? "the pasteboard's image does not decode" : error;
            return 1;
        }
        say("saved captured.png: the screen the action captured");

        const std::string log = device_.layout().systemLog();
        auto logHas = [&](const std::string& text) {
            auto bytes = readFile(log);
            return bytes && bytes->find(text) != std::string::npos;
        };
        std::string front;
        bool returned = waitFor([&] {
            std::string ignored;
            auto answer = device_.request({ "front" }, ignored);
            front = answer.value_or("");
            return logHas("inkwisppanel: published") && logHas("Inkwisp: open original app")
                && front == SampleIdentifier;
        });
        if (!device_.settle(error))
            return 1;
        auto after = device_.screen(error);
        if (!after || !writePngFile(out_ + "/after.png", *after, error))
            return 1;
        say("saved after.png: the app with the drawing over it");
        if (!copyFile(log, out_ + "/log.txt", error))
            return 1;
        say("saved log.txt: the device's system log");

        return check(screen, *before, *captured, *after, returned) ? 0 : 1;
    }

    bool check(const ScreenConfig& screen, const Bitmap& before, const Bitmap& captured, const Bitmap& after,
               bool returned)
    {
        bool ok = true;
        auto report = [&](bool passed, const std::string& text) {
            std::cout << (passed ? "PASS " : "FAIL ") << text << "\n";
            ok = ok && passed;
        };

        int captureDifference = sameSize(before, captured) ? largestDifference(before, captured) : 255;
        report(captureDifference <= 2,
               "the captured image shows the app without the drawing (largest difference from before.png: "
                   + std::to_string(captureDifference) + ")");

        report(returned, std::string("the app was brought back to the front (front: ")
                             + (returned ? SampleIdentifier : "something else") + ")");

        StrokeSet strokes = StrokeSet::sample(screen.widthPoints, screen.heightPoints);
        const Stroke& ink = strokes.strokes.front();
        Probe under = probeAt(StrokeSet::sampleInkPoint(screen.widthPoints, screen.heightPoints), screen.scale);
        Probe blank = probeAt(StrokeSet::sampleBlankPoint(screen.widthPoints, screen.heightPoints), screen.scale);
        bool multiplied = false, unchanged = false;
        std::string detail = "after.png is not the size of before.png";
        if (sameSize(before, after) && under.x < after.width && under.y < after.height && blank.x < after.width
            && blank.y < after.height) {
            const uint8_t* b = before.pixelAt(under.x, under.y);
            const uint8_t* a = after.pixelAt(under.x, under.y);
            const uint8_t colour[3] = { ink.red, ink.green, ink.blue };
            multiplied = true;
            int darker = 0;
            for (int c = 0; c < 3; ++c) {
                int expected = (int(b[c]) * colour[c] + 127) / 255;
                multiplied = multiplied && std::abs(int(a[c]) - expected) <= 3;
                darker += int(b[c]) - int(a[c]);
            }
            multiplied = multiplied && darker > 30;
            const uint8_t* bw = before.pixelAt(blank.x, blank.y);
            const uint8_t* aw = after.pixelAt(blank.x, blank.y);
            unchanged = std::abs(int(aw[0]) - bw[0]) <= 1 && std::abs(int(aw[1]) - bw[1]) <= 1
                && std::abs(int(aw[2]) - bw[2]) <= 1;
            detail = "under a stroke at " + std::to_string(under.x) + "," + std::to_string(under.y) + ": " + rgb(b)
                + " -> " + rgb(a) + "; under white at " + std::to_string(blank.x) + "," + std::to_string(blank.y)
                + ": " + rgb(bw) + " -> " + rgb(aw);
        }
        report(multiplied && unchanged, "the drawing multiplies over the app (" + detail + ")");
        return ok;
    }

    void say(const std::string& text) { std::cout << "demo: " << text << "\n" << std::flush; }

    std::string out_;
    DeviceControl device_;
};

} // namespace

int demoCommand(const Arguments& args)
{
    std::string out = "demo-out";
    std::string root;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--out" && i + 1 < args.size())
            out = args[++i];
        else if (args[i] == "--root" && i + 1 < args.size())
            root = args[++i];
        else
            return fail("usage: inkwisp-device demo [--out DIR]");
    }
    out = absolutePath(out);
    Demo demo(out, root.empty() ? out + "/device" : absolutePath(root));
    int status = demo.run();
    std::cout << "demo: " << (status == 0 ? "all checks passed; " : "a check failed; ") << "the images are in " << out
              << "\n";
    return status;
}

} // namespace simdev
