// The in-app module against a reference model, over seeded random
// sequences of what an app meets: windows made (plain, scene, excluded
// classes) and destroyed, hide and apply notifications (its own and another
// app's), and settings and drawing files changed between them. Each
// sequence runs in a process of its own, where the module is loaded for
// real; after every step the windows, their filter views and the live
// object counts are compared with what the model says.
//
// INKWISP_MODEL_SEQUENCES (default 300) and INKWISP_MODEL_FIRST_SEED
// (default 1) choose the sequences; a failure prints the seed and the steps
// that led to it, and INKWISP_MODEL_SEQUENCES=1 INKWISP_MODEL_FIRST_SEED=S
// runs that one again.
#include "AppProcess.h"
#include "ModelRun.h"
#include <UIKit/UIKitHost_np.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace filtertest;

namespace {

constexpr double kShowZ = 3.4028234663852886e38;
constexpr double kHideZ = -1.7014117331926443e38;
const std::string kApp = "com.example.model";

// What the settings file holds.
enum class Settings { EnabledTrue, EnabledYes, EnabledZero, EnabledFalse, KeyMissing, RootArray, Garbage, NoFile };
// What the drawing file holds.
enum class Drawing { Png, Garbage, NoFile };

const char* name(Settings s)
{
    const char* names[] = { "enabled true",   "enabled \"YES\"", "enabled 0", "enabled false",
                            "no enabled key", "an array root",   "garbage",   "no settings file" };
    return names[static_cast<int>(s)];
}

const char* name(Drawing d)
{
    const char* names[] = { "a PNG", "garbage", "no drawing" };
    return names[static_cast<int>(d)];
}

bool readsEnabled(Settings s) { return s == Settings::EnabledTrue || s == Settings::EnabledYes; }

// How the process starts: the gate keeps the module out without a display
// name or with an excluded one; without a bundle identifier it is active
// but reads no settings and hears no notification.
enum class Start { Active, NoDisplayName, PanelName, NoIdentifier };

// The documented state of one process: the settings record (`enabled` and
// the colour it owns, as a generation number) and the registry, one view
// per live window with that view's state.
struct Model {
    enum class ViewState { Shown, Hidden, CreatedHidden };
    struct View {
        ViewState state;
        std::optional<int> colour; // generation of the colour it paints
    };

    bool active = false;
    bool listening = false;
    bool enabled = false;
    std::optional<int> colour;
    int nextColour = 0;
    Settings settings = Settings::NoFile;
    Drawing drawing = Drawing::NoFile;
    std::map<int, View> views; // by window number; windows without a view are not here

    // loadSettings: its log line is the caller's to expect.
    void load()
    {
        if (!listening)
            return; // no bundle identifier: nothing changes
        if (!readsEnabled(settings)) {
            enabled = false;
            return;
        }
        colour.reset();
        if (drawing == Drawing::Png) {
            colour = nextColour++;
            enabled = true;
        } else {
            enabled = false;
        }
    }

    void hide()
    {
        for (auto& [window, view] : views)
            view.state = ViewState::Hidden;
    }

    // What a load writes to the log: its own line, and the platform's line
    // naming a settings or drawing file it refused.
    std::vector<std::string> loadLog() const
    {
        std::vector<std::string> lines { "inkwisp loadSettings" };
        const std::string refused
            = "NSDictionary: /var/mobile/Library/Preferences/InkWisp/" + kApp + ".plist not read: ";
        if (!listening)
            return lines; // no bundle identifier: no file is read
        if (settings == Settings::Garbage)
            lines.push_back(refused + "is not a property list");
        else if (settings == Settings::RootArray)
            lines.push_back(refused + "its root is not a dictionary");
        else if (readsEnabled(settings) && drawing == Drawing::Garbage)
            lines.push_back("UIImage: /var/mobile/Library/Preferences/InkWisp/" + kApp
                            + ".png not decoded: end of stream");
        return lines;
    }

    std::vector<std::string> apply()
    {
        load();
        std::vector<std::string> lines = loadLog();
        if (!enabled) {
            hide();
            return lines;
        }
        for (auto& [window, view] : views) {
            view.state = ViewState::Shown;
            view.colour = colour;
        }
        lines.push_back("inkwisp on apply effect");
        return lines;
    }

    // A new window whose class the module does not exclude.
    void attach(int window)
    {
        if (enabled)
            views[window] = { ViewState::Shown, colour };
        else
            views[window] = { ViewState::CreatedHidden, std::nullopt };
    }

    // Colour generations alive: the record's and every view's.
    size_t liveColours() const
    {
        std::set<int> alive;
        if (colour)
            alive.insert(*colour);
        for (const auto& [window, view] : views)
            if (view.colour)
                alive.insert(*view.colour);
        return alive.size();
    }
};

struct Window {
    UIWindow* window = nullptr;
    UIView* view = nullptr; // its filter view, when it has one
    CGRect bounds {};
};

void writeSettings(Settings s)
{
    switch (s) {
    case Settings::EnabledTrue:
        return writeDeviceFile(settingsPath(kApp), settingsWithEnabled("<true/>"));
    case Settings::EnabledYes:
        return writeDeviceFile(settingsPath(kApp), settingsWithEnabled("<string>  YES</string>"));
    case Settings::EnabledZero:
        return writeDeviceFile(settingsPath(kApp), settingsWithEnabled("<integer>0</integer>"));
    case Settings::EnabledFalse:
        return writeDeviceFile(settingsPath(kApp), settingsWithEnabled("<false/>"));
    case Settings::KeyMissing:
        return writeDeviceFile(
            settingsPath(kApp),
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>other</key><true/></dict></plist>");
    case Settings::RootArray:
        return writeDeviceFile(settingsPath(kApp),
                               "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><true/></array></plist>");
    case Settings::Garbage:
        return writeDeviceFile(settingsPath(kApp), "<plist><dict><key>enabled</key><true/>");
    case Settings::NoFile:
        return removeDeviceFile(settingsPath(kApp));
    }
}

void writeDrawing(Drawing d, std::mt19937& random)
{
    switch (d) {
    case Drawing::Png:
        return writeDeviceFile(drawingPath(kApp),
                               solidPng(1 + random() % 6, 1 + random() % 6, random() % 256, random() % 256, 255));
    case Drawing::Garbage:
        return writeDeviceFile(drawingPath(kApp), std::string("\x89PNG\r\n\x1a\nnot really", 18));
    case Drawing::NoFile:
        return removeDeviceFile(drawingPath(kApp));
    }
}

// Window classes: the plain class, two excluded ones and a subclass of an
// excluded class whose own name holds no fragment.
Class windowClass(int kind)
{
    switch (kind) {
    case 1:
        return UIWindowRegisterSubclass_np("ModelStatusBarWindow");
    case 2:
        return UIWindowRegisterSubclass_np("modelALERTsheet");
    case 3:
        return UIWindowRegisterSubclass_np("ModelPlainWindow", UIWindowRegisterSubclass_np("ModelNotificationWindow"));
    default:
        return nullptr;
    }
}

bool excluded(int kind) { return kind == 1 || kind == 2; }

// Compares every window, its view and the live counts with the model.
void expectMatches(const Model& model, const std::map<int, Window>& windows, const std::string& trace)
{
    std::map<int, UIColor*> colourOf; // generation -> the object that paints it
    for (const auto& [number, w] : windows) {
        auto entry = model.views.find(number);
        if (entry == model.views.end()) {
            EXPECT_TRUE(w.window->subviews().empty()) << "window " << number << " has a view it should not\n" << trace;
            continue;
        }
        const Model::View& expected = entry->second;
        ASSERT_NE(w.view, nullptr) << "window " << number << " got no filter view\n" << trace;
        UIView* view = w.view;
        bool shown = expected.state == Model::ViewState::Shown;
        EXPECT_EQ(view->superview(), shown ? static_cast<UIView*>(w.window) : nullptr)
            << "window " << number << "'s view is in the wrong place\n"
            << trace;
        EXPECT_EQ(w.window->subviews().size(), shown ? 1u : 0u) << "window " << number << "\n" << trace;
        EXPECT_EQ(view->isHidden(), !shown) << "window " << number << "\n" << trace;
        double z = expected.state == Model::ViewState::Shown ? kShowZ
            : expected.state == Model::ViewState::Hidden     ? kHideZ
                                                             : 0.0;
        EXPECT_EQ(view->layer()->zPosition(), z) << "window " << number << "'s view z-position\n" << trace;
        // Held by the registry, and by the window while it is in it.
        EXPECT_EQ(view->retainCount(), shown ? 2 : 1) << "window " << number << "'s view\n" << trace;
        EXPECT_NE(view->layer()->compositingFilter(), nullptr) << "window " << number << "\n" << trace;
        if (expected.state == Model::ViewState::CreatedHidden) {
            CGRect frame = view->frame();
            EXPECT_TRUE(frame.origin.x == w.bounds.origin.x && frame.origin.y == w.bounds.origin.y
                        && frame.size.width == w.bounds.size.width && frame.size.height == w.bounds.size.height)
                << "window " << number << "'s view does not cover the window\n"
                << trace;
        }
        if (!expected.colour) {
            EXPECT_EQ(view->backgroundColor(), nullptr) << "window " << number << "'s view has a colour\n" << trace;
            continue;
        }
        UIColor* colour = view->backgroundColor();
        ASSERT_NE(colour, nullptr) << "window " << number << "'s view has no colour\n" << trace;
        EXPECT_NE(colour->patternImage(), nullptr) << trace;
        auto [known, inserted] = colourOf.emplace(*expected.colour, colour);
        EXPECT_EQ(known->second, colour) << "views of one apply paint different colours\n" << trace;
    }
    std::set<UIColor*> distinct;
    for (const auto& [generation, colour] : colourOf)
        distinct.insert(colour);
    EXPECT_EQ(distinct.size(), colourOf.size()) << "views of different applies share a colour\n" << trace;
    EXPECT_EQ(liveViews(), static_cast<long>(model.views.size())) << "filter views alive\n" << trace;
    EXPECT_EQ(liveColors(), static_cast<long>(model.liveColours())) << "colours alive\n" << trace;
}

void runSequence(uint32_t seed)
{
    std::mt19937 random(seed);
    std::ostringstream trace;
    trace << "seed " << seed << ":";
    Model model;

    Start start = Start::Active;
    switch (random() % 20) {
    case 0:
        start = Start::NoDisplayName;
        break;
    case 1:
        start = Start::PanelName;
        break;
    case 2:
        start = Start::NoIdentifier;
        break;
    }
    const char* startNames[]
        = { "active", "no display name", "display name \"My InkWispPanel\"", "no bundle identifier" };
    model.active = start == Start::Active || start == Start::NoIdentifier;
    model.listening = start == Start::Active;
    model.settings = static_cast<Settings>(random() % 8);
    model.drawing = static_cast<Drawing>(random() % 3);
    trace << "\n  start " << startNames[static_cast<int>(start)] << ", " << name(model.settings) << ", "
          << name(model.drawing);

    setUpBundle(start == Start::NoDisplayName   ? std::nullopt
                    : start == Start::PanelName ? std::optional<std::string>("My InkWispPanel")
                                                : std::optional<std::string>("Model"),
                start == Start::NoIdentifier ? std::nullopt : std::optional<std::string>(kApp));
    writeSettings(model.settings);
    writeDrawing(model.drawing, random);
    recordNewViews();
    loadModule();
    if (model.active) {
        model.load();
        EXPECT_EQ(loggedTexts(), model.loadLog()) << trace.str();
    } else {
        EXPECT_TRUE(loggedTexts().empty()) << trace.str();
    }

    std::map<int, Window> windows;
    int nextWindow = 0;
    int steps = 1 + static_cast<int>(random() % 40);
    for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
        clearLog();
        std::vector<std::string> expectedLog;
        switch (random() % 9) {
        case 0:
        case 1: {
            int kind = static_cast<int>(random() % 5);
            bool scene = random() % 2;
            CGRect frame = CGRectMake(0, 0, 10 + random() % 50, 10 + random() % 50);
            int number = nextWindow++;
            trace << "\n  window " << number << (scene ? " (scene)" : "") << " class "
                  << (kind >= 1 && kind <= 3 ? class_getName(windowClass(kind)) : "UIWindow");
            size_t before = recordedViews().size();
            Class cls = windowClass(kind);
            Window w;
            if (scene)
                w.window = static_cast<UIWindow*>(class_createInstance(cls ? cls : UIWindow::class_(), 0))
                               ->initWithScene_np(frame, NSSTR("main"));
            else
                w.window = makeWindow(frame, cls);
            w.bounds = w.window->bounds();
            bool gets = model.active && !excluded(kind);
            ASSERT_EQ(recordedViews().size() - before, gets ? 1u : 0u) << "views made for one window\n" << trace.str();
            if (gets) {
                w.view = recordedViews().back();
                model.attach(number);
            }
            windows[number] = w;
            break;
        }
        case 2: {
            if (windows.empty())
                break;
            auto it = std::next(windows.begin(), static_cast<long>(random() % windows.size()));
            trace << "\n  destroy window " << it->first;
            it->second.window->release();
            model.views.erase(it->first);
            windows.erase(it);
            break;
        }
        case 3:
            trace << "\n  hide";
            post(kApp + "inkwisphide");
            if (model.listening)
                model.hide();
            break;
        case 4:
        case 5:
            trace << "\n  apply";
            post(kApp + "inkwispapply");
            if (model.listening)
                expectedLog = model.apply();
            break;
        case 6:
            trace << "\n  another app's " << (random() % 2 ? "apply" : "hide");
            post(std::string("com.example.other") + (random() % 2 ? "inkwispapply" : "inkwisphide"));
            break;
        case 7:
            model.settings = static_cast<Settings>(random() % 8);
            trace << "\n  settings: " << name(model.settings);
            writeSettings(model.settings);
            break;
        case 8:
            model.drawing = static_cast<Drawing>(random() % 3);
            trace << "\n  drawing: " << name(model.drawing);
            writeDrawing(model.drawing, random);
            break;
        }
        EXPECT_EQ(loggedTexts(), expectedLog) << "log lines\n" << trace.str();
        expectMatches(model, windows, trace.str());
    }
    for (auto& [number, w] : windows)
        w.window->release();
    EXPECT_EQ(liveViews(), 0) << "views outlived their windows\n" << trace.str();
}

TEST(FilterModel, RandomSequencesFollowTheModel)
{
    model::Run::fromEnvironment().forEachSeed("in-app module",
                                              [](uint32_t seed) { inFreshProcess([seed] { runSequence(seed); }); });
}

} // namespace
