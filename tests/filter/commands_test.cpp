// The hide and apply commands, as the app receives them: its two
// notifications, handled on the main run loop.
#include "AppProcess.h"

#include <gtest/gtest.h>

using namespace filtertest;

namespace {

constexpr double kShowZ = 3.4028234663852886e38;
constexpr double kHideZ = -1.7014117331926443e38;

// The log after an apply that leaves the effect off, and after one that leaves it on.
const std::vector<std::string> kLoadOnly { "inkwisp loadSettings" };
const std::vector<std::string> kLoadAndApply { "inkwisp loadSettings", "inkwisp on apply effect" };

// The files have to be in place before loadModule(), which reads them at once and logs a line;
// clearing the log afterwards leaves each test only the lines its own commands cause.
void startApp(bool enabled)
{
    setUpBundle("Notes", "abc");
    if (enabled)
        enableDrawing("abc", solidPng(4, 4, 128, 128, 128));
    loadModule();
    clearLog();
}

void expectShown(UIWindow* window, UIView* view)
{
    ASSERT_EQ(view->superview(), window);
    EXPECT_FALSE(view->isHidden());
    EXPECT_EQ(view->layer()->zPosition(), kShowZ);
    // Stops here on a missing colour, since the next line dereferences it. An ASSERT leaves only
    // this helper, so the calling test goes on.
    ASSERT_NE(view->backgroundColor(), nullptr);
    EXPECT_NE(view->backgroundColor()->patternImage(), nullptr);
}

void expectHidden(UIView* view)
{
    EXPECT_EQ(view->superview(), nullptr);
    EXPECT_TRUE(view->isHidden());
    EXPECT_EQ(view->layer()->zPosition(), kHideZ);
    // Still registered: the registry holds it.
    EXPECT_EQ(view->retainCount(), 1);
}

TEST(Commands, HideThenApplyBringsEveryViewBackWithTheNewColour)
{
    inFreshProcess([] {
        startApp(true);
        UIWindow* windows[] = { makeWindow(), makeSceneWindow() };
        UIView* views[] = { onlySubview(windows[0]), onlySubview(windows[1]) };
        ASSERT_TRUE(views[0] && views[1]);
        UIColor* before = views[0]->backgroundColor();
        // Holding the old colour keeps its address from being reused, so a differing pointer after
        // the apply really means a new colour.
        objc_retain(before);

        post("abcinkwisphide");
        EXPECT_TRUE(loggedTexts().empty());
        for (UIView* view : views) {
            expectHidden(view);
            // Hiding leaves the colour.
            EXPECT_EQ(view->backgroundColor(), before);
        }

        post("abcinkwispapply");
        EXPECT_EQ(loggedTexts(), kLoadAndApply);
        for (int i = 0; i < 2; ++i) {
            expectShown(windows[i], views[i]);
            EXPECT_EQ(windows[i]->subviews().size(), 1u);
            EXPECT_NE(views[i]->backgroundColor(), before);
        }
        // One load serves both windows, so both views carry the same colour object.
        EXPECT_EQ(views[0]->backgroundColor(), views[1]->backgroundColor());

        objc_release(before);
        for (UIWindow* window : windows)
            window->release();
    });
}

TEST(Commands, ApplyWhileShownDoesNotAttachAgain)
{
    inFreshProcess([] {
        startApp(true);
        UIWindow* window = makeWindow();
        UIView* view = onlySubview(window);
        ASSERT_NE(view, nullptr);
        // An app view added later sits after the filter view among the
        // subviews; attaching again would move the filter view to the end.
        UIView* app = UIView::alloc()->initWithFrame(window->bounds());
        window->addSubview(app);
        // The window keeps its own reference from addSubview, so the pointer stays usable for the
        // comparison below.
        app->release();
        UIColor* before = view->backgroundColor();
        objc_retain(before);

        post("abcinkwispapply");
        EXPECT_EQ(loggedTexts(), kLoadAndApply);
        EXPECT_EQ(window->subviews(), (std::vector<UIView*> { view, app }));
        expectShown(window, view);
        EXPECT_NE(view->backgroundColor(), before);

        objc_release(before);
        window->release();
    });
}

TEST(Commands, ApplyAfterTheSettingsAreDeletedHidesAndKeepsEveryEntry)
{
    inFreshProcess([] {
        startApp(true);
        UIWindow* windows[] = { makeWindow(), makeSceneWindow() };
        UIView* views[] = { onlySubview(windows[0]), onlySubview(windows[1]) };
        ASSERT_TRUE(views[0] && views[1]);

        // Only the settings go; the drawing stays on the device. The load then finds the effect
        // off, so the second log line is absent and the apply acts as a hide.
        removeDeviceFile(settingsPath("abc"));
        post("abcinkwispapply");
        EXPECT_EQ(loggedTexts(), kLoadOnly);
        for (UIView* view : views)
            expectHidden(view);

        // The entries stayed: enabling again brings each view back.
        enableDrawing("abc", solidPng(4, 4, 128, 128, 128));
        post("abcinkwispapply");
        for (int i = 0; i < 2; ++i)
            expectShown(windows[i], views[i]);
        for (UIWindow* window : windows)
            window->release();
    });
}

TEST(Commands, HideTwiceKeepsTheViewsDetached)
{
    inFreshProcess([] {
        startApp(true);
        UIWindow* window = makeWindow();
        UIView* view = onlySubview(window);
        ASSERT_NE(view, nullptr);
        // The second hide meets a view that already has no superview; a retain count still at 1 in
        // expectHidden shows that it dropped no further reference.
        post("abcinkwisphide");
        post("abcinkwisphide");
        EXPECT_TRUE(window->subviews().empty());
        expectHidden(view);
        EXPECT_TRUE(loggedTexts().empty());
        window->release();
    });
}

TEST(Commands, FirstApplyPlacesAViewMadeWhileOff)
{
    inFreshProcess([] {
        startApp(false);
        UIWindow* window = makeWindow();
        // The view exists already but is detached, since the effect is off; the later apply
        // attaches it without a new window being made.
        EXPECT_TRUE(window->subviews().empty());

        enableDrawing("abc", solidPng(4, 4, 128, 128, 128));
        post("abcinkwispapply");
        EXPECT_EQ(loggedTexts(), kLoadAndApply);
        UIView* view = onlySubview(window);
        ASSERT_NE(view, nullptr);
        expectShown(window, view);
        // One reference is the registry's and one the window's, against the single one
        // expectHidden finds on a detached view.
        EXPECT_EQ(view->retainCount(), 2);
        window->release();
    });
}

} // namespace
