// Filter views given to new windows: which windows get one, the view's
// state with the effect on and off, and how the views live and die with
// their windows.
#include "AppProcess.h"
#include <QuartzCore/QuartzCoreHost_np.h>
#include <UIKit/UIKitHost_np.h>

#include <gtest/gtest.h>

using namespace filtertest;

namespace {

constexpr double kShowZ = 3.4028234663852886e38;
constexpr double kHideZ = -1.7014117331926443e38;

// An app started with its drawing enabled (8 × 6 pixels, at scale 2).
void startEnabledApp()
{
    setUpBundle("Notes", "abc");
    enableDrawing("abc", solidPng(8, 6, 90, 160, 220));
    loadModule();
}

TEST(Attach, WindowClassesWithAFragmentGetNoView)
{
    inFreshProcess([] {
        startEnabledApp();
        // Non-ASCII letters before a fragment shift it by their UTF-16 units.
        const char* excluded[] = { "UIStatusBarWindow",
                                   "MYSTATUSBAR",
                                   "xxNotifyWindow",
                                   "BULLETINBoard",
                                   "UITextEffectsWindow",
                                   "uitexteffectshost",
                                   "SBAlertWindow",
                                   "alert",
                                   "\xC3\x9C"
                                   "berNotifWindow",
                                   "\xF0\x9F\x96\x8C"
                                   "StatusBar",
                                   "\xE7\xAA\x93"
                                   "Alert" };
        std::vector<UIWindow*> windows;
        for (const char* name : excluded) {
            Class cls = UIWindowRegisterSubclass_np(name);
            ASSERT_NE(cls, nullptr) << name;
            windows.push_back(makeWindow(CGRectMake(0, 0, 40, 30), cls));
        }
        // Not even an apply reaches them: they have no entry.
        post("abcinkwispapply");
        for (size_t i = 0; i < windows.size(); ++i) {
            EXPECT_TRUE(windows[i]->subviews().empty()) << excluded[i] << " got a filter view";
            windows[i]->release();
        }

        // A fragment broken by a non-ASCII letter does not occur.
        Class broken = UIWindowRegisterSubclass_np("N\xC3\xB6tifWindow");
        UIWindow* brokenWindow = makeWindow(CGRectMake(0, 0, 40, 30), broken);
        EXPECT_NE(onlySubview(brokenWindow), nullptr);
        brokenWindow->release();

        // Only the window's own class name counts.
        Class plain = UIWindowRegisterSubclass_np("PlainWindow", objc_getClass("UIStatusBarWindow"));
        UIWindow* window = makeWindow(CGRectMake(0, 0, 40, 30), plain);
        EXPECT_NE(onlySubview(window), nullptr);
        window->release();
    });
}

enum class Initialiser { Frame, Scene };

void PrintTo(Initialiser initialiser, std::ostream* out)
{
    *out << (initialiser == Initialiser::Frame ? "a plain window" : "a scene window");
}

class AttachEnabled : public ::testing::TestWithParam<Initialiser> { };

TEST_P(AttachEnabled, ViewIsInFrontWithTheDrawingAndFollowsTheWindow)
{
    inFreshProcess([] {
        startEnabledApp();
        CGRect frame = CGRectMake(10, 20, 40, 30);
        UIWindow* window = GetParam() == Initialiser::Frame ? makeWindow(frame) : makeSceneWindow(frame);
        UIView* view = onlySubview(window);
        ASSERT_NE(view, nullptr);

        EXPECT_EQ(view->frame(), window->bounds());
        EXPECT_EQ(view->autoresizingMask(), 18u);
        EXPECT_FALSE(view->isUserInteractionEnabled());
        EXPECT_FALSE(view->isHidden());
        ASSERT_NE(view->layer()->compositingFilter(), nullptr);
        EXPECT_TRUE(view->layer()->compositingFilter()->isMultiply());
        EXPECT_EQ(view->layer()->zPosition(), kShowZ);
        ASSERT_NE(view->backgroundColor(), nullptr);
        ASSERT_NE(view->backgroundColor()->patternImage(), nullptr);
        EXPECT_EQ(view->backgroundColor()->patternImage()->pixelWidth(), 8u);
        // The window and the registry hold it.
        EXPECT_EQ(view->retainCount(), 2);

        window->setFrame(CGRectMake(0, 0, 75, 64));
        EXPECT_EQ(view->frame(), CGRectMake(0, 0, 75, 64));
        window->release();
    });
}

INSTANTIATE_TEST_SUITE_P(BothInitialisers, AttachEnabled, ::testing::Values(Initialiser::Frame, Initialiser::Scene),
                         [](const auto& info) { return info.param == Initialiser::Frame ? "Frame" : "Scene"; });

TEST(Attach, WithTheEffectOffViewIsHiddenOutsideAndKeepsItsFrame)
{
    inFreshProcess([] {
        setUpBundle("Notes", "abc");
        loadModule();
        recordNewViews();
        UIWindow* window = makeSceneWindow(CGRectMake(0, 0, 40, 30));
        EXPECT_TRUE(window->subviews().empty());
        ASSERT_EQ(recordedViews().size(), 1u);
        UIView* view = recordedViews().front();

        EXPECT_EQ(view->superview(), nullptr);
        EXPECT_TRUE(view->isHidden());
        EXPECT_EQ(view->backgroundColor(), nullptr);
        EXPECT_EQ(view->layer()->zPosition(), 0);
        ASSERT_NE(view->layer()->compositingFilter(), nullptr);
        EXPECT_TRUE(view->layer()->compositingFilter()->isMultiply());
        EXPECT_FALSE(view->isUserInteractionEnabled());
        // The registry's reference is the only one.
        EXPECT_EQ(view->retainCount(), 1);

        window->setFrame(CGRectMake(0, 0, 75, 64));
        EXPECT_EQ(view->frame(), CGRectMake(0, 0, 40, 30));
        window->release();
        EXPECT_EQ(liveViews(), 0);
    });
}

TEST(Attach, WithoutTheFilterClassTheViewHasNoFilter)
{
    inFreshProcess([] {
        CAFilterSetAvailable_np(false);
        startEnabledApp();
        UIWindow* window = makeWindow();
        UIView* view = onlySubview(window);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->layer()->compositingFilter(), nullptr);
        EXPECT_NE(view->backgroundColor(), nullptr);
        EXPECT_EQ(view->layer()->zPosition(), kShowZ);
        window->release();
    });
}

TEST(Attach, TouchesPassThroughTheView)
{
    inFreshProcess([] {
        startEnabledApp();
        UIWindow* window = makeWindow(CGRectMake(0, 0, 40, 30));
        UIView* app = UIView::alloc()->initWithFrame(CGRectMake(0, 0, 40, 30));
        window->addSubview(app);
        app->release();
        EXPECT_EQ(window->hitTest(CGPointMake(20, 15)), app);
        EXPECT_EQ(window->hitTest(CGPointMake(1, 1)), app);
        window->release();
    });
}

// Attaching one window again takes the earlier view out of the window, so
// no view is left in front out of reach of hide and apply.
TEST(Attach, SecondAttachLeavesOnlyTheNewView)
{
    inFreshProcess([] {
        startEnabledApp();
        UIWindow* window = makeWindow();
        UIView* first = onlySubview(window);
        objc_send<void>(window, "inkwispMethodKnownAsTryAttachFilter"_sel);
        UIView* second = onlySubview(window);
        EXPECT_NE(second, first);
        EXPECT_EQ(liveViews(), 1) << "the first view outlived its entry";

        post("abcinkwisphide");
        EXPECT_TRUE(window->subviews().empty());
        EXPECT_TRUE(second->isHidden());
        EXPECT_EQ(second->layer()->zPosition(), kHideZ);
        post("abcinkwispapply");
        EXPECT_EQ(onlySubview(window), second);
        window->release();
    });
}

TEST(Attach, SecondAttachWithTheEffectOffKeepsOneView)
{
    inFreshProcess([] {
        setUpBundle("Notes", "abc");
        loadModule();
        UIWindow* window = makeWindow();
        objc_send<void>(window, "inkwispMethodKnownAsTryAttachFilter"_sel);
        EXPECT_EQ(liveViews(), 1);
        EXPECT_TRUE(window->subviews().empty());
        window->release();
        EXPECT_EQ(liveViews(), 0);
    });
}

// What the registry still holds while the window's own teardown runs: a
// probe installed as UIWindow's dealloc before the module starts becomes
// the implementation the module's replacement calls last.
long viewsAtTeardown = -1;
long filterViewCountAtTeardown = -1;
void (*windowDealloc)(id, SEL) = nullptr;

void probeDealloc(id self, SEL cmd)
{
    auto* window = static_cast<UIWindow*>(self);
    viewsAtTeardown = liveViews();
    filterViewCountAtTeardown = window->subviews().empty() ? 0 : window->subviews().front()->retainCount();
    windowDealloc(self, cmd);
}

void installTeardownProbe()
{
    Method dealloc = class_getInstanceMethod(UIWindow::class_(), "dealloc"_sel);
    windowDealloc = reinterpret_cast<void (*)(id, SEL)>(method_getImplementation(dealloc));
    method_setImplementation(dealloc, imp_cast(&probeDealloc));
}

TEST(Destruction, EntryGoesBeforeTheWindowsOwnTeardown)
{
    inFreshProcess([] {
        installTeardownProbe();
        startEnabledApp();

        // Shown: only the window holds the view when its teardown starts.
        UIWindow* shown = makeWindow();
        shown->release();
        EXPECT_EQ(filterViewCountAtTeardown, 1);
        EXPECT_EQ(liveViews(), 0);

        // Hidden outside: the view is gone before the teardown starts.
        UIWindow* hidden = makeWindow();
        post("abcinkwisphide");
        EXPECT_TRUE(hidden->subviews().empty());
        EXPECT_EQ(liveViews(), 1);
        hidden->release();
        EXPECT_EQ(viewsAtTeardown, 0);

        // A window without an entry is torn down as usual.
        UIWindow* excluded = makeWindow(CGRectMake(0, 0, 40, 30), UIWindowRegisterSubclass_np("UIStatusBarWindow"));
        excluded->release();
        EXPECT_EQ(viewsAtTeardown, 0);
    });
}

TEST(Destruction, RegistryNeverKeepsAWindowAlive)
{
    inFreshProcess([] {
        startEnabledApp();
        long windowsBefore = objc_liveInstanceCount(UIWindow::class_());
        UIWindow* shown = makeWindow();
        UIWindow* detached = makeSceneWindow();
        EXPECT_EQ(shown->retainCount(), 1);
        post("abcinkwisphide");
        EXPECT_EQ(detached->retainCount(), 1);

        shown->release();
        detached->release();
        EXPECT_EQ(objc_liveInstanceCount(UIWindow::class_()), windowsBefore);
        EXPECT_EQ(liveViews(), 0);
        // The commands find no trace of them.
        post("abcinkwispapply");
        post("abcinkwisphide");
        EXPECT_EQ(liveViews(), 0);
    });
}

} // namespace
