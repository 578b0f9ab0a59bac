// Reading an app's settings and drawing: when the effect is on, at which
// scale the drawing is decoded, and what happens to the pattern colour from
// one load to the next.
#include "AppProcess.h"
#include <UIKit/UIKitHost_np.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace filtertest;

namespace {

enum class Drawing { Readable, Missing, Undecodable };

struct LoaderCase {
    const char* name;
    std::optional<std::string> settings;
    Drawing drawing;
    double screenScale;
    bool screenReportsScale;
    // 0 when the effect must end off.
    double decodedScale;
    // The platform's line about a settings or drawing file it refused, if
    // any.
    const char* refusal = nullptr;
};

void PrintTo(const LoaderCase& c, std::ostream* out) { *out << c.name; }

const std::string kOn = settingsWithEnabled("<true/>");
const double kNaN = std::numeric_limits<double>::quiet_NaN();

const LoaderCase kLoaderCases[] = {
    { "Scale2DecodesAt2", kOn, Drawing::Readable, 2, true, 2 },
    { "Scale1DecodesAt1", kOn, Drawing::Readable, 1, true, 1 },
    { "Scale3DecodesAt1", kOn, Drawing::Readable, 3, true, 1 },
    { "ScaleNotANumberDecodesAt1", kOn, Drawing::Readable, kNaN, true, 1 },
    { "NoScaleDecodesAt1", kOn, Drawing::Readable, 2, false, 1 },
    { "MissingDrawing", kOn, Drawing::Missing, 2, true, 0 },
    { "UndecodableDrawing", kOn, Drawing::Undecodable, 2, true, 0,
      "UIImage: /var/mobile/Library/Preferences/InkWisp/abc.png not decoded: end of stream" },
    { "MissingSettings", std::nullopt, Drawing::Readable, 2, true, 0 },
    { "SettingsNotAPropertyList", "enabled = yes", Drawing::Readable, 2, true, 0,
      "NSDictionary: /var/mobile/Library/Preferences/InkWisp/abc.plist not read: is not a property list" },
    { "SettingsRootIsAnArray", "<plist version=\"1.0\"><array><true/></array></plist>", Drawing::Readable, 2, true, 0,
      "NSDictionary: /var/mobile/Library/Preferences/InkWisp/abc.plist not read: its root is not a dictionary" },
    { "NoEnabledKey", "<plist version=\"1.0\"><dict><key>Enabled</key><true/></dict></plist>", Drawing::Readable, 2,
      true, 0 },
    { "EnabledFalse", settingsWithEnabled("<false/>"), Drawing::Readable, 2, true, 0 },
    { "EnabledStringNO", settingsWithEnabled("<string>NO</string>"), Drawing::Readable, 2, true, 0 },
    { "EnabledStringYES", settingsWithEnabled("<string>YES</string>"), Drawing::Readable, 2, true, 2 },
    { "EnabledZero", settingsWithEnabled("<integer>0</integer>"), Drawing::Readable, 2, true, 0 },
    // Values without a boolean reading: none of them answers boolValue, as
    // on the phone, so a loader that sent it one would stop the app.
    { "EnabledDictionary", settingsWithEnabled("<dict><key>a</key><true/></dict>"), Drawing::Readable, 2, true, 0 },
    { "EnabledArray", settingsWithEnabled("<array><true/></array>"), Drawing::Readable, 2, true, 0 },
    { "EnabledData", settingsWithEnabled("<data>AQ==</data>"), Drawing::Readable, 2, true, 0 },
    { "EnabledDate", settingsWithEnabled("<date>2024-01-02T03:04:05Z</date>"), Drawing::Readable, 2, true, 0 },
};

class LoaderOutcome : public ::testing::TestWithParam<LoaderCase> { };

TEST_P(LoaderOutcome, DecidesTheEffectAndTheDrawingScale)
{
    const LoaderCase& c = GetParam();
    inFreshProcess([&] {
        setUpBundle("Notes", "abc");
        UIScreenConfigureMainScreen_np(CGSizeMake(375, 667), c.screenScale);
        UIScreenSetRespondsToScale_np(c.screenReportsScale);
        if (c.settings)
            writeDeviceFile(settingsPath("abc"), *c.settings);
        if (c.drawing == Drawing::Readable)
            writeDeviceFile(drawingPath("abc"), solidPng(8, 6, 200, 100, 50));
        if (c.drawing == Drawing::Undecodable)
            writeDeviceFile(drawingPath("abc"), "\x89PNG but not really");
        countMainScreenRequests();

        loadModule();
        std::vector<std::string> expected { "inkwisp loadSettings" };
        if (c.refusal)
            expected.push_back(c.refusal);
        EXPECT_EQ(loggedTexts(), expected);
        if (!c.screenReportsScale) {
            EXPECT_EQ(mainScreenRequests(), 0) << "the main screen was asked though screens report no scale";
        }

        UIWindow* window = makeWindow();
        if (c.decodedScale == 0) {
            EXPECT_TRUE(window->subviews().empty()) << "the effect is on";
            EXPECT_EQ(liveColors(), 0) << "a pattern colour was kept";
        } else if (UIView* view = onlySubview(window)) {
            ASSERT_NE(view->backgroundColor(), nullptr);
            UIImage* tile = view->backgroundColor()->patternImage();
            ASSERT_NE(tile, nullptr);
            EXPECT_EQ(tile->scale(), c.decodedScale);
            EXPECT_EQ(tile->pixelWidth(), 8u);
            EXPECT_EQ(tile->pixelHeight(), 6u);
        }
        window->release();
    });
}

INSTANTIATE_TEST_SUITE_P(Files, LoaderOutcome, ::testing::ValuesIn(kLoaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The pattern colour of the window's filter view, retained for the caller.
UIColor* takeColorOfNewWindow()
{
    UIWindow* window = makeWindow();
    UIView* view = onlySubview(window);
    UIColor* color = view != nullptr ? view->backgroundColor() : nullptr;
    objc_retain(color);
    window->release();
    return color;
}

// A: off, no colour. B: on with a colour. C: off, the colour of an earlier
// load kept but never shown. The loader's own reference is seen in the
// colour's count once the test holds one and no view does.
TEST(LoaderStates, ColourIsKeptOffAndReleasedOnceByTheNextLoadThatMakesOne)
{
    inFreshProcess([] {
        setUpBundle("Notes", "abc");
        enableDrawing("abc", solidPng(4, 4, 10, 20, 30));
        loadModule();

        // B: the loader and this test hold the first colour.
        UIColor* first = takeColorOfNewWindow();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->retainCount(), 2);
        EXPECT_EQ(liveColors(), 1);

        // B to C: the colour stays in the record.
        removeDeviceFile(settingsPath("abc"));
        post("abcinkwispapply");
        EXPECT_EQ(first->retainCount(), 2);
        UIWindow* offWindow = makeWindow();
        EXPECT_TRUE(offWindow->subviews().empty());
        offWindow->release();

        // C to B: the first colour is released exactly once, a new one made.
        enableDrawing("abc", solidPng(4, 4, 10, 20, 30));
        post("abcinkwispapply");
        EXPECT_EQ(first->retainCount(), 1);
        UIColor* second = takeColorOfNewWindow();
        ASSERT_NE(second, nullptr);
        EXPECT_NE(second, first);
        EXPECT_EQ(liveColors(), 2);

        // B to B with unchanged files: another distinct colour.
        post("abcinkwispapply");
        EXPECT_EQ(second->retainCount(), 1);
        UIColor* third = takeColorOfNewWindow();
        EXPECT_NE(third, second);
        EXPECT_NE(third, first);

        // B to A: the drawing is gone, so the colour goes too.
        removeDeviceFile(drawingPath("abc"));
        post("abcinkwispapply");
        EXPECT_EQ(third->retainCount(), 1);
        UIWindow* window = makeWindow();
        EXPECT_TRUE(window->subviews().empty());
        window->release();

        objc_release(first);
        objc_release(second);
        objc_release(third);
        EXPECT_EQ(liveColors(), 0);
        EXPECT_EQ(loggedTexts().size(), 7u);
    });
}

// Identifiers that would take a file path out of the settings folder count
// as having no settings, even where files wait at the paths they would
// reach. An empty one would name the folder itself with the suffixes added:
// files beside the folder rather than in it.
struct UnsafeCase {
    std::string identifier;
    // Where the settings and drawing wait, without their suffixes.
    std::string filesAt;
};

void PrintTo(const UnsafeCase& c, std::ostream* out) { *out << "\"" << c.identifier << "\""; }

class UnsafeIdentifier : public ::testing::TestWithParam<UnsafeCase> { };

TEST_P(UnsafeIdentifier, HasNoSettingsFile)
{
    const UnsafeCase& c = GetParam();
    inFreshProcess([&] {
        setUpBundle("Notes", c.identifier);
        writeDeviceFile(c.filesAt + ".plist", settingsWithEnabled("<true/>"));
        writeDeviceFile(c.filesAt + ".png", solidPng(4, 4, 0, 0, 0));
        loadModule();
        EXPECT_EQ(loggedTexts(), std::vector<std::string> { "inkwisp loadSettings" });
        UIWindow* window = makeWindow();
        EXPECT_TRUE(window->subviews().empty())
            << "the effect is on for \"" << c.identifier << "\" from files at " << c.filesAt;
        EXPECT_EQ(liveColors(), 0);
        window->release();
    });
}

const std::string kFolder = "/var/mobile/Library/Preferences/InkWisp";

INSTANTIATE_TEST_SUITE_P(Identifiers, UnsafeIdentifier,
                         ::testing::Values(UnsafeCase { "../Other/abc", kFolder + "/../Other/abc" },
                                           UnsafeCase { "sub/abc", kFolder + "/sub/abc" },
                                           UnsafeCase { ".", kFolder + "/." }, UnsafeCase { "..", kFolder + "/.." },
                                           UnsafeCase { "", kFolder }));

} // namespace
