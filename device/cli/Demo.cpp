// `inkwisp-device demo [--out DIR]`: the whole cycle, twice, on a new device.
//
// It boots a device of its own in DIR/device (or in the folder --root names,
// which must be new or empty), installs a sample app whose Default.png is
// colourful, launches it and saves the screen (before.png). The first cycle
// draws the panel's sample over the app. The second runs while that drawing
// is shown, so its capture (captured.png) proves the drawing is hidden
// before the capture; its panel stays in front long enough to be saved
// (panel.png, the drawing over the captured screen) and is then sent back,
// and the app with its drawing is saved (after.png). demo.png shows the four
// side by side with a caption under each; log.txt is the system log. The
// checks follow, one line each, and the exit status is non-zero when any
// fails:
//   1. each capture is the app as before, with no drawing on it;
//   2. the app came back to the front after each cycle;
//   3. in after.png and panel.png a pixel under a stroke is the app's pixel
//      multiplied by the stroke's colour, and a pixel under white is
//      unchanged.
//
// A device folder that a demo made is replaced by the next demo once shut
// down; any other folder that holds anything is refused, never removed.
#include "Commands.h"

#include "Bitmap.h"
#include "ContactSheet.h"
#include "Files.h"
#include "PanelConfig.h"
#include "Pasteboard.h"
#include "Pattern.h"
#include "Plist.h"
#include "StrokeSet.h"

#include <InkwispConstants.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace simdev {

namespace {

constexpr char SampleIdentifier[] = "com.example.inkwisp.sample";
// Generous: a sanitizer build is slow, and nothing here waits longer than
// the step it waits for.
constexpr double StepTimeout = 60;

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
    if (!sameSize(a, b))
        return 255;
    int largest = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i)
        largest = std::max(largest, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
    return largest;
}

class Demo {
public:
    Demo(std::string out, std::string root, bool rootGiven)
        : out_(std::move(out)),
          device_(std::move(root)),
          rootGiven_(rootGiven)
    {
    }

    int run()
    {
        std::string error;
        if (!freshDevice(error))
            return fail("demo: " + error);
        int status = cycles(error);
        std::string shutdownError;
        device_.shutdown(shutdownError);
        if (status != 0 && !checked_)
            return fail("demo: " + (error.empty() ? std::string("stopped before its checks") : error));
        return status;
    }

    // Whether the checks ran (and printed their PASS and FAIL lines).
    bool checked() const { return checked_; }

private:
    // A device folder of the demo's own: new, empty, or one a demo made and
    // that no longer runs.
    bool freshDevice(std::string& error)
    {
        if (!makeFolders(out_, error))
            return false;
        const std::string& root = device_.layout().root;
        std::error_code ec;
        if (fs::exists(root, ec) && !(fs::is_directory(root, ec) && fs::is_empty(root, ec))) {
            if (rootGiven_ || device_.createdBy() != "demo") {
                error = root
                    + " holds files; the demo boots only in a new or empty folder (pick another --root or "
                      "--out)";
                return false;
            }
            if (auto pid = device_.springBoardPid(); device_.isRunning() || (pid && processAlive(*pid))) {
                error = "the demo's device at " + root + " is running; run inkwisp-device --root " + root
                    + " shutdown first";
                return false;
            }
            fs::remove_all(root, ec);
            if (ec) {
                error = "cannot remove the earlier demo's device at " + root + ": " + ec.message();
                return false;
            }
        }
        BootOptions options;
        options.createdBy = "demo";
        if (!device_.boot(options, error))
            return false;
        ScreenConfig screen = ScreenConfig::read(device_.layout().screenConfig());
        say("booted a new device in " + root + " (scale " + std::to_string(int(screen.scale)) + ", "
            + std::to_string(int(screen.widthPoints)) + "x" + std::to_string(int(screen.heightPoints)) + " points)");
        return true;
    }

    bool setPanel(bool stay, std::string& error)
    {
        PanelConfig config;
        config.stay = stay;
        return config.write(device_.layout().panelConfig(), error);
    }

    // Fires the action and waits until the device is quiet again; false
    // unless a cycle started.
    bool fireAndSettle(std::string& error)
    {
        auto fired = device_.request({ "fire", "receive" }, error);
        if (!fired)
            return false;
        std::string said = fired->substr(0, fired->find('\n'));
        if (said != "handled: started") {
            error = "the action did not start a cycle: " + said;
            return false;
        }
        return device_.settle(StepTimeout, error);
    }

    std::string front()
    {
        std::string ignored;
        return device_.request({ "front" }, ignored).value_or("");
    }

    int cycles(std::string& error)
    {
        const ScreenConfig screen = ScreenConfig::read(device_.layout().screenConfig());
        std::string sample = device_.layout().root + "/var/tmp/Sample.app";
        if (!makeSampleApp(sample, screen, error) || !device_.install(sample, error))
            return 1;
        if (!device_.request({ "launch", SampleIdentifier }, error) || !device_.settle(StepTimeout, error))
            return 1;
        auto before = device_.screen(error);
        if (!before)
            return 1;

        // The first cycle: the sample drawing goes over the bare app.
        if (!setPanel(false, error) || !fireAndSettle(error))
            return 1;
        auto firstCapture = readPasteboard(device_.layout(), error);
        if (!firstCapture)
            return 1;
        bool firstReturned = front() == SampleIdentifier;
        say(std::string("cycle 1: captured the app, the panel drew the sample, ")
            + (firstReturned ? "the app is back in front" : "the app did not come back"));

        // The second, while the drawing is shown; the panel stays in front
        // to be saved, then is sent back as it would send itself.
        if (!setPanel(true, error) || !fireAndSettle(error))
            return 1;
        auto captured = readPasteboard(device_.layout(), error);
        auto panel = captured ? device_.screen(error) : std::nullopt;
        if (!captured || !panel)
            return 1;
        bool panelInFront = front() == inkwisppanelid;
        device_.post(inkwispopenoriginal);
        if (!device_.settle(StepTimeout, error) || !setPanel(false, error))
            return 1;
        auto after = device_.screen(error);
        if (!after)
            return 1;
        bool secondReturned = front() == SampleIdentifier;
        say(std::string("cycle 2: captured the app with its drawing hidden, ")
            + (panelInFront ? "saved the panel, " : "the panel was not in front, ")
            + (secondReturned ? "the app is back in front" : "the app did not come back"));

        Bitmap sheet = contactSheet({ { &*before, "before: the app" },
                                      { &*captured, "captured: drawing hidden" },
                                      { &*panel, "panel: drawing on capture" },
                                      { &*after, "after: drawing on the app" } });
        if (sheet.empty()) {
            error = "the pictures are not all of one size, so there is no contact sheet";
            return 1;
        }
        for (const auto& [name, picture] : { std::pair { "before.png", &*before },
                                             { "captured.png", &*captured },
                                             { "panel.png", &*panel },
                                             { "after.png", &*after },
                                             { "demo.png", &sheet } })
            if (!writePngFile(out_ + "/" + name, *picture, error))
                return 1;
        if (!copyFile(device_.layout().systemLog(), out_ + "/log.txt", error))
            return 1;
        say("saved before.png captured.png panel.png after.png demo.png log.txt");

        bool ok = true;
        checked_ = true;
        auto report = [&](bool passed, const std::string& text) {
            std::cout << (passed ? "PASS " : "FAIL ") << text << "\n";
            ok = ok && passed;
        };
        int first = largestDifference(*before, *firstCapture), second = largestDifference(*before, *captured);
        report(first <= 2,
               "the first capture is the bare app (largest difference from before.png: " + std::to_string(first) + ")");
        report(second <= 2,
               "the second capture hides the drawing already shown (largest difference: " + std::to_string(second)
                   + ")");
        report(firstReturned && secondReturned && panelInFront,
               "the panel came to the front and the app came back after each cycle");
        report(multipliesOver(screen, *before, *after, "in after.png the drawing multiplies over the app"),
               lastDetail_);
        report(multipliesOver(screen, *captured, *panel, "in panel.png the drawing multiplies over the capture"),
               lastDetail_);
        return ok ? 0 : 1;
    }

    // Whether `drawn` is `base` with the sample multiplied over it: darker
    // by the stroke's colour under a stroke, unchanged under white. The
    // line to print is left in lastDetail_.
    bool multipliesOver(const ScreenConfig& screen, const Bitmap& base, const Bitmap& drawn, const std::string& what)
    {
        StrokeSet strokes = StrokeSet::sample(screen.widthPoints, screen.heightPoints);
        const Stroke& ink = strokes.strokes.front();
        Probe under = probeAt(StrokeSet::sampleInkPoint(screen.widthPoints, screen.heightPoints), screen.scale);
        Probe blank = probeAt(StrokeSet::sampleBlankPoint(screen.widthPoints, screen.heightPoints), screen.scale);
        lastDetail_ = what;
        if (!sameSize(base, drawn) || under.x >= drawn.width || under.y >= drawn.height || blank.x >= drawn.width
            || blank.y >= drawn.height) {
            lastDetail_ += " (the pictures differ in size)";
            return false;
        }
        const uint8_t* b = base.pixelAt(under.x, under.y);
        const uint8_t* a = drawn.pixelAt(under.x, under.y);
        const uint8_t colour[3] = { ink.red, ink.green, ink.blue };
        bool multiplied = true;
        int darker = 0;
        for (int c = 0; c < 3; ++c) {
            int expected = (int(b[c]) * colour[c] + 127) / 255;
            multiplied = multiplied && std::abs(int(a[c]) - expected) <= 3;
            darker += int(b[c]) - int(a[c]);
        }
        const uint8_t* bw = base.pixelAt(blank.x, blank.y);
        const uint8_t* aw = drawn.pixelAt(blank.x, blank.y);
        bool unchanged = std::abs(int(aw[0]) - bw[0]) <= 1 && std::abs(int(aw[1]) - bw[1]) <= 1
            && std::abs(int(aw[2]) - bw[2]) <= 1;
        lastDetail_ += " (stroke " + rgb(b) + " -> " + rgb(a) + ", white " + rgb(bw) + " -> " + rgb(aw) + ")";
        return multiplied && darker > 30 && unchanged;
    }

    void say(const std::string& text) { std::cout << "demo: " << text << "\n" << std::flush; }

    std::string out_;
    DeviceControl device_;
    bool rootGiven_;
    bool checked_ = false;
    std::string lastDetail_;
};

} // namespace

int demoCommand(Invocation& in)
{
    std::string out = "demo-out";
    for (size_t i = 0; i < in.args.size(); ++i) {
        if (in.args[i] == "--out" && i + 1 < in.args.size())
            out = in.args[++i];
        else if (in.args[i] == "--out")
            return usageError("demo: --out takes a folder (see inkwisp-device help demo)");
        else
            return usageError("demo: unknown option '" + in.args[i] + "' (see inkwisp-device help demo)");
    }
    out = absolutePath(out);
    bool rootGiven = !in.rootGiven.empty();
    Demo demo(out, rootGiven ? absolutePath(in.rootGiven) : out + "/device", rootGiven);
    int status = demo.run();
    if (status == 0)
        std::cout << "demo: all checks passed; open " << out << "/demo.png (for example: xdg-open " << out
                  << "/demo.png)\n";
    else if (demo.checked())
        std::cout << "demo: a check failed; the pictures and log.txt are in " << out << "\n";
    return status;
}

} // namespace simdev
