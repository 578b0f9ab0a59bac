// Touches: which view takes a touch (hit testing through views that take
// no touches, the front-most window, the nearest view with a handler), in
// which coordinates, and that every later stage goes to the same view.
#include <UIKit/UIKit.h>
#include <UIKit/UIKitHost_np.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Delivery {
    std::string view;
    UITouchPhase phase;
    CGPoint point;
};

struct Touch : ::testing::Test {
    AutoreleaseScope pool;
    std::vector<Delivery> seen;
    std::vector<UIView*> owned;

    void TearDown() override
    {
        UIWindowSendTouch_np(UIScreen::mainScreen(), UITouchPhaseCancelled, CGPoint {});
        for (UIView* v : owned)
            v->release();
    }

    UIWindow* window(CGRect frame, double level = 0)
    {
        UIWindow* w = UIWindow::alloc()->initWithFrame(frame);
        w->setWindowLevel(level);
        owned.push_back(w);
        return w;
    }

    // A subview of `parent`; with a name it records the touches it takes.
    UIView* view(UIView* parent, CGRect frame, const std::string& name = {})
    {
        UIView* v = UIView::alloc()->initWithFrame(frame);
        parent->addSubview(v);
        v->release();
        if (!name.empty())
            UIViewSetTouchHandler_np(v, [this, name](UITouchPhase phase, CGPoint p) {
                seen.push_back({ name, phase, p });
            });
        return v;
    }

    bool touch(UITouchPhase phase, double x, double y)
    {
        return UIWindowSendTouch_np(UIScreen::mainScreen(), phase, CGPoint { x, y });
    }
};

TEST_F(Touch, ViewThatTakesNoTouchesIsPassedOverToTheButtonBelow)
{
    UIWindow* w = window(CGRect { { 0, 0 }, { 100, 200 } });
    view(w, CGRect { { 10, 20 }, { 40, 30 } }, "button");
    // A full-window overlay in front, as a drawing over the app.
    UIView* overlay = view(w, CGRect { { 0, 0 }, { 100, 200 } }, "overlay");
    overlay->setUserInteractionEnabled(false);

    EXPECT_TRUE(touch(UITouchPhaseBegan, 15, 25));
    // Later stages go to the same view, even outside it.
    EXPECT_TRUE(touch(UITouchPhaseMoved, 90, 150));
    EXPECT_TRUE(touch(UITouchPhaseEnded, 90, 150));
    ASSERT_EQ(seen.size(), 3u);
    for (const Delivery& d : seen)
        EXPECT_EQ(d.view, "button");
    EXPECT_EQ(seen[0].phase, UITouchPhaseBegan);
    EXPECT_DOUBLE_EQ(seen[0].point.x, 5);
    EXPECT_DOUBLE_EQ(seen[0].point.y, 5);
    EXPECT_EQ(seen[1].phase, UITouchPhaseMoved);
    EXPECT_DOUBLE_EQ(seen[1].point.x, 80);
    EXPECT_EQ(seen[2].phase, UITouchPhaseEnded);
    // With the touch over, a move goes nowhere.
    EXPECT_FALSE(touch(UITouchPhaseMoved, 15, 25));

    // The overlay taking touches would take this one.
    seen.clear();
    overlay->setUserInteractionEnabled(true);
    touch(UITouchPhaseBegan, 15, 25);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].view, "overlay");
}

TEST_F(Touch, FrontWindowWinsAndPointsAreInTheTakingViewsCoordinates)
{
    UIWindow* back = window(CGRect { { 0, 0 }, { 100, 200 } });
    view(back, CGRect { { 0, 0 }, { 100, 200 } }, "back");
    UIWindow* front = window(CGRect { { 0, 100 }, { 100, 100 } }, 1);
    UIView* panel = view(front, CGRect { { 10, 10 }, { 80, 80 } });
    // A subview without a handler: its nearest handler above takes it.
    view(panel, CGRect { { 5, 5 }, { 20, 20 } });
    UIViewSetTouchHandler_np(panel, [this](UITouchPhase phase, CGPoint p) { seen.push_back({ "panel", phase, p }); });

    struct Case {
        double x, y;
        const char* view;
        double vx, vy;
    } cases[] = {
        { 50, 50, "back", 50, 50 }, // above the front window
        { 20, 120, "panel", 10, 10 }, // in the front window's panel, through its subview
        { 5, 105, nullptr, 0, 0 }, // the front window itself, which has no handler
    };
    for (const Case& c : cases) {
        seen.clear();
        bool taken = touch(UITouchPhaseBegan, c.x, c.y);
        touch(UITouchPhaseEnded, c.x, c.y);
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        if (!c.view) {
            EXPECT_FALSE(taken);
            EXPECT_TRUE(seen.empty());
            continue;
        }
        EXPECT_TRUE(taken);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].view, c.view);
        EXPECT_DOUBLE_EQ(seen[0].point.x, c.vx);
        EXPECT_DOUBLE_EQ(seen[0].point.y, c.vy);
    }

    // A hidden window takes nothing.
    front->setHidden(true);
    seen.clear();
    touch(UITouchPhaseBegan, 20, 120);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].view, "back");
}

TEST_F(Touch, NewTouchCancelsTheOneInProgressAndTheTargetOutlivesItsWindow)
{
    UIWindow* w = window(CGRect { { 0, 0 }, { 100, 100 } });
    view(w, CGRect { { 0, 0 }, { 50, 100 } }, "left");
    view(w, CGRect { { 50, 0 }, { 50, 100 } }, "right");
    touch(UITouchPhaseBegan, 10, 10);
    touch(UITouchPhaseBegan, 60, 10);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].view, "left");
    EXPECT_EQ(seen[1].phase, UITouchPhaseCancelled);
    EXPECT_EQ(seen[2].view, "right");

    // The window goes while the touch is held: the view taking it stays
    // alive until the touch ends.
    owned.clear();
    w->release();
    EXPECT_TRUE(touch(UITouchPhaseEnded, 60, 10));
    EXPECT_EQ(seen.back().phase, UITouchPhaseEnded);
}

} // namespace
