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

CFExpected_np<> makeSampleApp(const std::string& folder, const ScreenConfig& screen)
{
    Plist info = Plist::dictionary();
    info.setString("CFBundleIdentifier", SampleIdentifier);
    info.setString("CFBundleDisplayName", "Sample");
    info.setString("CFBundleExecutable", "Sample");
    if (CFExpected_np<> made = makeFolders(folder); !made)
        return made;
    if (CFExpected_np<> written = info.writeFile(folder + "/Info.plist"); !written)
        return written;
    return writePngFile(folder + "/Default.png", colourfulPattern(screen.pixelWidth(), screen.pixelHeight()));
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
        if (CFExpected_np<> fresh = freshDevice(); !fresh)
            return fail("demo: " + fresh.error().message);
        CFExpected_np<bool> passed = cycles();
        (void)device_.shutdown();
        if (!passed && !checked_)
            return fail(
                "demo: "
                + (passed.error().message.empty() ? std::string("stopped before its checks") : passed.error().message));
        return passed && *passed ? 0 : 1;
    }

    // Whether the checks ran (and printed their PASS and FAIL lines).
    bool checked() const { return checked_; }

private:
    // A device folder of the demo's own: new, empty, or one a demo made and
    // that no longer runs.
    CFExpected_np<> freshDevice()
    {
        if (CFExpected_np<> made = makeFolders(out_); !made)
            return made;
        const std::string& root = device_.layout().root;
        std::error_code ec;
        if (fs::exists(root, ec) && !(fs::is_directory(root, ec) && fs::is_empty(root, ec))) {
            if (rootGiven_ || device_.createdBy() != "demo")
                return CFFailure_np(root
                                    + " holds files; the demo boots only in a new or empty folder (pick another "
                                      "--root or --out)");
            if (auto pid = device_.springBoardPid(); device_.isRunning() || (pid && processAlive(*pid)))
                return CFFailure_np("the demo's device at " + root + " is running; run inkwisp-device --root " + root
                                    + " shutdown first");
            fs::remove_all(root, ec);
            if (ec)
                return CFFailure_np("cannot remove the earlier demo's device at " + root + ": " + ec.message());
        }
        BootOptions options;
        options.createdBy = "demo";
        if (CFExpected_np<> booted = device_.boot(options); !booted)
            return booted;
        ScreenConfig screen = ScreenConfig::read(device_.layout().screenConfig());
        say("booted a new device in " + root + " (scale " + std::to_string(int(screen.scale)) + ", "
            + std::to_string(int(screen.widthPoints)) + "x" + std::to_string(int(screen.heightPoints)) + " points)");
        return {};
    }

    CFExpected_np<> setPanel(bool stay)
    {
        PanelConfig config;
        config.stay = stay;
        return config.write(device_.layout().panelConfig());
    }

    // Fires the action and waits until the device is quiet again; an error
    // unless a cycle started.
    CFExpected_np<> fireAndSettle()
    {
        CFExpected_np<std::string> fired = device_.request({ "fire", "receive" });
        if (!fired)
            return CFFailure_np(fired.error());
        std::string said = fired->substr(0, fired->find('\n'));
        if (said != "handled: started")
            return CFFailure_np("the action did not start a cycle: " + said);
        return device_.settle(StepTimeout);
    }

    // Sets the panel up and runs one cycle.
    CFExpected_np<> panelCycle(bool stay)
    {
        if (CFExpected_np<> set = setPanel(stay); !set)
            return set;
        return fireAndSettle();
    }

    std::string front() { return device_.request({ "front" }).value_or(""); }

    // Whether the checks passed, once they ran; an error for a step before
    // them that failed.
    CFExpected_np<bool> cycles()
    {
        const ScreenConfig screen = ScreenConfig::read(device_.layout().screenConfig());
        std::string sample = device_.layout().root + "/var/tmp/Sample.app";
        if (CFExpected_np<> made = makeSampleApp(sample, screen); !made)
            return CFFailure_np(made.error());
        if (CFExpected_np<std::string> installed = device_.install(sample); !installed)
            return CFFailure_np(installed.error());
        if (CFExpected_np<std::string> launched = device_.request({ "launch", SampleIdentifier }); !launched)
            return CFFailure_np(launched.error());
        if (CFExpected_np<> settled = device_.settle(StepTimeout); !settled)
            return CFFailure_np(settled.error());
        CFExpected_np<Bitmap> before = device_.screen();
        if (!before)
            return CFFailure_np(before.error());

        // The first cycle: the sample drawing goes over the bare app.
        if (CFExpected_np<> cycled = panelCycle(false); !cycled)
            return CFFailure_np(cycled.error());
        CFExpected_np<Bitmap> firstCapture = readPasteboard(device_.layout());
        if (!firstCapture)
            return CFFailure_np(firstCapture.error());
        bool firstReturned = front() == SampleIdentifier;
        say(std::string("cycle 1: captured the app, the panel drew the sample, ")
            + (firstReturned ? "the app is back in front" : "the app did not come back"));

        // The second, while the drawing is shown; the panel stays in front
        // to be saved, then is sent back as it would send itself.
        if (CFExpected_np<> cycled = panelCycle(true); !cycled)
            return CFFailure_np(cycled.error());
        CFExpected_np<Bitmap> captured = readPasteboard(device_.layout());
        if (!captured)
            return CFFailure_np(captured.error());
        CFExpected_np<Bitmap> panel = device_.screen();
        if (!panel)
            return CFFailure_np(panel.error());
        bool panelInFront = front() == inkwisppanelid;
        device_.post(inkwispopenoriginal);
        if (CFExpected_np<> settled = device_.settle(StepTimeout); !settled)
            return CFFailure_np(settled.error());
        if (CFExpected_np<> set = setPanel(false); !set)
            return CFFailure_np(set.error());
        CFExpected_np<Bitmap> after = device_.screen();
        if (!after)
            return CFFailure_np(after.error());
        bool secondReturned = front() == SampleIdentifier;
        say(std::string("cycle 2: captured the app with its drawing hidden, ")
            + (panelInFront ? "saved the panel, " : "the panel was not in front, ")
            + (secondReturned ? "the app is back in front" : "the app did not come back"));

        Bitmap sheet = contactSheet({ { &*before, "before: the app" },
                                      { &*captured, "captured: drawing hidden" },
                                      { &*panel, "panel: drawing on capture" },
                                      { &*after, "after: drawing on the app" } });
        if (sheet.empty())
            return CFFailure_np("the pictures are not all of one size, so there is no contact sheet");
        for (const auto& [name, picture] : { std::pair { "before.png", &*before },
                                             { "captured.png", &*captured },
                                             { "panel.png", &*panel },
                                             { "after.png", &*after },
                                             { "demo.png", &sheet } })
            if (CFExpected_np<> written = writePngFile(out_ + "/" + name, *picture); !written)
                return CFFailure_np(written.error());
        if (CFExpected_np<> copied = copyFile(device_.layout().systemLog(), out_ + "/log.txt"); !copied)
            return CFFailure_np(copied.error());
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
        return ok;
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
