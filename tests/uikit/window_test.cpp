// Windows: which common-init method each initialiser runs (seen by hooks
// installed in the method table), run-time subclasses by name, dealloc
// through the table, and the screen's scale.
#include <UIKit/UIKit.h>
#include <UIKit/UIKitHost_np.h>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

// What the hooks saw; reset by the fixture.
struct Seen {
    int commonInit = 0;
    int attached = 0;
    int dealloc = 0;
    // Starts empty, so a test can tell a hook that never ran from one that ran with attached equal
    // to false.
    std::optional<bool> attachedFlag;
    id debugName = nullptr;
    id scene = nullptr;
    // Written by both init hooks, so when both run it holds the bounds from the later one.
    CGRect boundsInHook {};
    Class classInHook = nullptr;
};
Seen seen;
// The implementations the hooks displaced. Each hook forwards to its own, and TearDown puts them
// back in the table.
IMP savedCommonInit;
IMP savedAttached;
IMP savedDealloc;

// Records first and forwards last, so the bounds and class are those the object had on entry to
// the common-init method.
void hookCommonInit(id self, SEL sel)
{
    seen.commonInit++;
    seen.boundsInHook = reinterpret_cast<UIWindow*>(self)->bounds();
    seen.classInHook = object_getClass(self);
    reinterpret_cast<void (*)(id, SEL)>(savedCommonInit)(self, sel);
}

void hookAttached(id self, SEL sel, bool attached, id debugName, id scene)
{
    seen.attached++;
    seen.attachedFlag = attached;
    seen.debugName = debugName;
    seen.scene = scene;
    seen.boundsInHook = reinterpret_cast<UIWindow*>(self)->bounds();
    // An IMP has to be called through a pointer of the method's real type. The parameters here
    // must stay in step with the hook's own and with the "v@:B@@" encoding in SetUp.
    reinterpret_cast<void (*)(id, SEL, bool, id, id)>(savedAttached)(self, sel, attached, debugName, scene);
}

// Counts before forwarding, because self may no longer exist once the saved dealloc returns.
void hookDealloc(id self, SEL sel)
{
    seen.dealloc++;
    reinterpret_cast<void (*)(id, SEL)>(savedDealloc)(self, sel);
}

struct Window : ::testing::Test {
    // As a fixture member it outlives SetUp, the test body and TearDown.
    AutoreleaseScope pool;

    void SetUp() override
    {
        seen = {};
        Class cls = UIWindow::class_();
        // class_replaceMethod hands back the implementation it displaced, which is what the hooks
        // need in order to forward.
        savedCommonInit = class_replaceMethod(cls, "_commonInit"_sel, imp_cast(&hookCommonInit), "v@:");
        savedAttached = class_replaceMethod(cls, "_commonInitAttachedWindow:debugName:scene:"_sel,
                                            imp_cast(&hookAttached), "v@:B@@");
        savedDealloc = class_replaceMethod(cls, "dealloc"_sel, imp_cast(&hookDealloc), "v@:");
        // A null here would leave a hook with nothing to call; the fatal assertion keeps the test
        // body from running.
        ASSERT_TRUE(savedCommonInit && savedAttached && savedDealloc);
    }

    void TearDown() override
    {
        Class cls = UIWindow::class_();
        class_replaceMethod(cls, "_commonInit"_sel, savedCommonInit, "v@:");
        class_replaceMethod(cls, "_commonInitAttachedWindow:debugName:scene:"_sel, savedAttached, "v@:B@@");
        class_replaceMethod(cls, "dealloc"_sel, savedDealloc, "v@:");
    }
};

TEST_F(Window, FrameInitialiserRunsOnlyCommonInit)
{
    UIWindow* window = UIWindow::alloc()->initWithFrame(CGRectMake(0, 0, 320, 480));
    EXPECT_EQ(seen.commonInit, 1);
    EXPECT_EQ(seen.attached, 0);
    EXPECT_EQ(seen.boundsInHook, CGRectMake(0, 0, 320, 480)); // the frame is set first
    // Sent by name, as a subclass or a plug-in would.
    UIWindow* other = objc_send<UIWindow*>(UIWindow::alloc(), "initWithFrame:"_sel, CGRectMake(0, 0, 1, 1));
    // Counts add up within a test, so 2 means one run for each of the two windows.
    EXPECT_EQ(seen.commonInit, 2);
    EXPECT_EQ(seen.attached, 0);
    window->release();
    other->release();
}

TEST_F(Window, SceneInitialiserRunsOnlyTheAttachedCommonInit)
{
    // Any object stands for the scene.
    id scene = reinterpret_cast<id>(UIView::alloc());
    UIWindow* window = UIWindow::alloc()->initWithScene_np(CGRectMake(0, 0, 375, 667), NSSTR("main"), scene);
    EXPECT_EQ(seen.attached, 1);
    EXPECT_EQ(seen.commonInit, 0);
    // An empty optional does not equal false, so this also fails if the hook never ran.
    EXPECT_EQ(seen.attachedFlag, false);
    // Compares addresses, so it relies on NSSTR giving the same object for the same literal.
    EXPECT_EQ(seen.debugName, reinterpret_cast<id>(NSSTR("main")));
    EXPECT_EQ(seen.scene, scene);
    EXPECT_EQ(seen.boundsInHook, CGRectMake(0, 0, 375, 667));
    EXPECT_EQ(window->debugName(), NSSTR("main"));
    window->release();
    objc_release(scene);
}

TEST_F(Window, RunTimeSubclassesAreFoundByNameAndInitialiseLikeWindows)
{
    Class effects = UIWindowRegisterSubclass_np("UITextEffectsWindow");
    ASSERT_NE(effects, nullptr);
    EXPECT_EQ(objc_getClass("UITextEffectsWindow"), effects);
    // Registering a name a second time gives back the existing class.
    EXPECT_EQ(UIWindowRegisterSubclass_np("UITextEffectsWindow"), effects);
    EXPECT_EQ(class_getSuperclass(effects), UIWindow::class_());

    // A subclass of a subclass, named without any hint of its base.
    Class plain = UIWindowRegisterSubclass_np("AppKeyboardHostWindow", effects);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(class_getSuperclass(plain), effects);

    // Names taken by other kinds of class, and bases that are not windows.
    EXPECT_EQ(UIWindowRegisterSubclass_np("NSString"), nullptr);
    EXPECT_EQ(UIWindowRegisterSubclass_np("NotAWindowAtAll", UIView::class_()), nullptr);
    // A refused registration must leave no class behind under that name.
    EXPECT_EQ(objc_getClass("NotAWindowAtAll"), nullptr);

    // The class is known only at run time, so the instance is made from the Class value.
    auto* window = reinterpret_cast<UIWindow*>(class_createInstance(plain, 0));
    window->initWithFrame(CGRectMake(0, 0, 10, 10));
    // The hooks sit in UIWindow's table alone, yet run for a class two levels below it, which
    // shows that registered subclasses inherit its methods.
    EXPECT_EQ(seen.commonInit, 1);
    EXPECT_EQ(seen.classInHook, plain);
    EXPECT_EQ(objc_liveInstanceCount(plain), 1);
    window->release();
    EXPECT_EQ(seen.dealloc, 1);
    EXPECT_EQ(objc_liveInstanceCount(plain), 0);
}

TEST_F(Window, DeallocRunsThroughTheTableAndReleasesSubviews)
{
    // Counts are compared with these baselines, as other views and windows may already be alive.
    long viewsBefore = objc_liveInstanceCount(UIView::class_());
    long windowsBefore = objc_liveInstanceCount(UIWindow::class_());
    UIWindow* window = UIWindow::alloc()->initWithFrame(CGRectMake(0, 0, 10, 10));
    UIView* child = UIView::alloc()->initWithFrame(window->bounds());
    window->addSubview(child);
    // Leaves the window's reference as the one keeping the child alive, so the child must go when
    // the window does.
    child->release();
    window->makeKeyAndVisible();
    EXPECT_EQ(UIWindow::keyWindow(), window);
    EXPECT_EQ(UIWindow::liveWindows().back(), window);

    // This single release must reach dealloc, so being key and visible may not keep the window
    // alive.
    window->release();
    EXPECT_EQ(seen.dealloc, 1);
    EXPECT_EQ(objc_liveInstanceCount(UIWindow::class_()), windowsBefore);
    EXPECT_EQ(objc_liveInstanceCount(UIView::class_()), viewsBefore);
    EXPECT_EQ(UIWindow::keyWindow(), nullptr);
    // Only the pointer value is compared; the window is already gone and must not be dereferenced.
    for (UIWindow* w : UIWindow::liveWindows())
        EXPECT_NE(w, window);
}

TEST(Screen, ScaleCanBeConfiguredAndWithdrawnFromTheTable)
{
    UIScreen* screen = UIScreen::mainScreen();
    // The main screen is shared by the whole process, so its size and scale are saved here and put
    // back at the end.
    CGRect oldBounds = screen->bounds();
    double oldScale = screen->scale();
    UIScreenConfigureMainScreen_np(CGSizeMake(10, 5), 3);
    EXPECT_EQ(objc_send<UIScreen*>(UIScreen::class_(), "mainScreen"_sel), screen);
    EXPECT_EQ(objc_send<double>(screen, "scale"_sel), 3);
    EXPECT_EQ(screen->bounds(), CGRectMake(0, 0, 10, 5));

    {
        AutoreleaseScope pool;
        UIWindow* window = UIWindow::alloc()->initWithFrame(CGRectMake(0, 0, 2.5, 1));
        CAPixelBuffer pixels = window->renderPixels();
        EXPECT_EQ(pixels.width, 8u); // ceil(2.5 × 3)
        EXPECT_EQ(pixels.height, 3u);
        // The window was made while the scale was 3, yet it now reports 1: it follows the screen's
        // current scale, and NaN falls back to 1.
        UIScreenConfigureMainScreen_np(CGSizeMake(10, 5), std::nan(""));
        EXPECT_EQ(window->renderScale(), 1);
        window->release();
    }

    EXPECT_TRUE(NSObject::instancesRespondToSelector(UIScreen::class_(), "scale"_sel));
    // Withdraws the method itself, so both the class query and the instance query must change
    // their answer.
    UIScreenSetRespondsToScale_np(false);
    EXPECT_FALSE(NSObject::instancesRespondToSelector(UIScreen::class_(), "scale"_sel));
    EXPECT_FALSE(screen->respondsToSelector("scale"_sel));
    UIScreenSetRespondsToScale_np(true);
    EXPECT_TRUE(screen->respondsToSelector("scale"_sel));

    // The checks above are non-fatal, so this restore is reached even when one of them fails.
    UIScreenConfigureMainScreen_np(oldBounds.size, oldScale);
}

} // namespace
