// Views: autoresizing, hit testing, drawing order and who holds whom.
#include <UIKit/UIKit.h>

#include <gtest/gtest.h>

namespace {

// Each test builds a small view tree by hand, changes it, and checks frames, hit results, drawing
// order or retain counts. The trees are made of plain views, so even the ones called window get
// their behaviour from UIView alone. A view from makeView belongs to the test, and addSubview adds
// the superview's own reference, so a test releases every view it made, whether or not it is still
// in a tree. The fixture's pool and starting view count are set up anew for each test.
struct View : ::testing::Test {
    AutoreleaseScope pool;
    // Taken before the test body makes any view, so a leak check compares against this count and
    // not against zero.
    long viewsBefore = objc_liveInstanceCount(UIView::class_());

    // The caller owns the one reference returned and must release it.
    static UIView* makeView(CGRect frame) { return UIView::alloc()->initWithFrame(frame); }
};

struct AutoresizeCase {
    const char* name;
    UIViewAutoresizing mask;
    // In the superview's coordinates, so the parent's own move to (5, 5) must not show up here.
    CGRect expected;
};

// A child at (10, 20, 50, 60) in a 100 × 200 superview that grows to
// 150 × 300: each flexible part on an axis takes an equal share.
TEST_F(View, AutoresizingFollowsTheSuperviewWhileInside)
{
    // The parent gains 50 in width and 100 in height. With all margins flexible, left and right
    // take 25 each (x 10 + 25 = 35) and top and bottom 50 each (y 20 + 50 = 70). With left margin
    // and width, each takes 25, giving x 35 and width 75.
    const AutoresizeCase cases[] = {
        { "none", UIViewAutoresizingNone, CGRectMake(10, 20, 50, 60) },
        { "width", UIViewAutoresizingFlexibleWidth, CGRectMake(10, 20, 100, 60) },
        { "height", UIViewAutoresizingFlexibleHeight, CGRectMake(10, 20, 50, 160) },
        { "width and height (18)", 18, CGRectMake(10, 20, 100, 160) },
        { "all margins", 1 | 4 | 8 | 32, CGRectMake(35, 70, 50, 60) },
        { "left margin and width", 1 | 2, CGRectMake(35, 20, 75, 60) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pair for each case, so every resize starts from 100 × 200.
        UIView* parent = makeView(CGRectMake(0, 0, 100, 200));
        UIView* child = makeView(CGRectMake(10, 20, 50, 60));
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        parent->setFrame(CGRectMake(5, 5, 150, 300));
        EXPECT_EQ(child->frame(), c.expected);
        child->release();
        parent->release();
    }
}

TEST_F(View, AutoresizingReachesNestedViewsAndStopsOutside)
{
    UIView* window = makeView(CGRectMake(0, 0, 100, 100));
    UIView* child = makeView(window->bounds());
    UIView* grandchild = makeView(child->bounds());
    child->setAutoresizingMask(18);
    grandchild->setAutoresizingMask(18);
    window->addSubview(child);
    child->addSubview(grandchild);

    // One axis grows by 20 and the other shrinks by 20. The grandchild changes only because the
    // child's own resize passes the change on.
    window->setFrame(CGRectMake(0, 0, 120, 80));
    EXPECT_EQ(grandchild->frame(), CGRectMake(0, 0, 120, 80));

    // The test's own reference keeps the child alive once the superview's is gone.
    child->removeFromSuperview();
    window->setFrame(CGRectMake(0, 0, 300, 300));
    EXPECT_EQ(child->frame(), CGRectMake(0, 0, 120, 80));
    // A view in no superview keeps its frame.
    EXPECT_EQ(grandchild->frame(), CGRectMake(0, 0, 120, 80));

    child->release();
    grandchild->release();
    window->release();
}

// A full-size front view that takes no touches must let touches reach the
// view beneath, and so must everything inside it.
TEST_F(View, HitTestingPassesOverViewsThatTakeNoTouches)
{
    UIView* window = makeView(CGRectMake(0, 0, 100, 100));
    UIView* app = makeView(CGRectMake(0, 0, 100, 50));
    UIView* overlay = makeView(window->bounds());
    UIView* inOverlay = makeView(CGRectMake(0, 0, 100, 100));
    overlay->addSubview(inOverlay);
    window->addSubview(app);
    window->addSubview(overlay);

    EXPECT_EQ(window->hitTest(CGPointMake(10, 10)), inOverlay);

    overlay->setUserInteractionEnabled(false);
    EXPECT_EQ(window->hitTest(CGPointMake(10, 10)), app);
    // Below the app view, which ends at y 50, so the window itself is the answer.
    EXPECT_EQ(window->hitTest(CGPointMake(10, 80)), window);
    EXPECT_EQ(window->hitTest(CGPointMake(100, 10)), nullptr); // right edge is outside

    // Touches are enabled again first, so that hiding alone must account for the next result.
    overlay->setUserInteractionEnabled(true);
    overlay->setHidden(true);
    EXPECT_EQ(window->hitTest(CGPointMake(10, 10)), app);

    for (UIView* v : { app, overlay, inOverlay, window })
        v->release();
}

// Hit testing walks the subview list from its end: an earlier sibling drawn
// above a later one by its z-position does not take the later one's touch.
TEST_F(View, HitTestingFollowsTheSubviewListNotTheZPosition)
{
    UIView* window = makeView(CGRectMake(0, 0, 100, 100));
    UIView* drawnAbove = makeView(window->bounds());
    UIView* later = makeView(window->bounds());
    drawnAbove->layer()->setZPosition(3.4028234663852886e38);
    window->addSubview(drawnAbove);
    window->addSubview(later);
    // Without this order the hit tests below would prove nothing about z-position.
    ASSERT_EQ(window->layer()->sublayersInDrawingOrder().back(), drawnAbove->layer());

    EXPECT_EQ(window->hitTest(CGPointMake(10, 10)), later);
    later->setHidden(true);
    EXPECT_EQ(window->hitTest(CGPointMake(10, 10)), drawnAbove);
    later->setHidden(false);
    later->setUserInteractionEnabled(false);
    EXPECT_EQ(window->hitTest(CGPointMake(10, 10)), drawnAbove);

    for (UIView* v : { drawnAbove, later, window })
        v->release();
}

TEST_F(View, SiblingsDrawByZPositionThenInsertion)
{
    UIView* parent = makeView(CGRectMake(0, 0, 10, 10));
    UIView* a = makeView(CGRectZero);
    UIView* b = makeView(CGRectZero);
    UIView* c = makeView(CGRectZero);
    UIView* d = makeView(CGRectZero);
    b->layer()->setZPosition(1);
    d->layer()->setZPosition(-1);
    for (UIView* v : { a, b, c, d })
        parent->addSubview(v);
    // Reads the layers afresh on each call and maps each one back to its view, so results can be
    // compared as views.
    auto order = [&] {
        std::vector<CALayer*> layers = parent->layer()->sublayersInDrawingOrder();
        std::vector<UIView*> views;
        for (CALayer* l : layers) {
            for (UIView* v : { a, b, c, d })
                if (v->layer() == l)
                    views.push_back(v);
        }
        return views;
    };
    // Views a and c keep their default z-position, which sorts between -1 and 1, and stay in the
    // order they were added.
    EXPECT_EQ(order(), (std::vector<UIView*> { d, a, c, b }));
    // Adding again moves a view to the front among equal z-positions.
    parent->addSubview(a);
    EXPECT_EQ(order(), (std::vector<UIView*> { d, c, a, b }));
    // The subview list ignores z-position: a simply moves from first to last.
    EXPECT_EQ(parent->subviews(), (std::vector<UIView*> { b, c, d, a }));
    for (UIView* v : { a, b, c, d, parent })
        v->release();
}

TEST_F(View, SuperviewsHoldOneReferenceToEachSubview)
{
    UIView* first = makeView(CGRectMake(0, 0, 10, 10));
    UIView* second = makeView(CGRectMake(0, 0, 10, 10));
    UIView* view = makeView(CGRectMake(1, 1, 2, 2));

    first->addSubview(view);
    // One reference from the test and one from the superview.
    EXPECT_EQ(view->retainCount(), 2);
    EXPECT_EQ(view->superview(), first);
    EXPECT_EQ(view->layer()->superlayer(), first->layer());

    second->addSubview(view); // moves: still one superview reference
    EXPECT_EQ(view->retainCount(), 2);
    EXPECT_TRUE(first->subviews().empty());
    EXPECT_TRUE(first->layer()->sublayers().empty());
    {
        // The inner scope ends the array's life here, since its reference to the view would upset
        // the count of 1 expected after removal.
        AutoreleaseScope inner; // the array holds its own references
        EXPECT_EQ(second->subviewsArray()->count(), 1u);
    }

    view->removeFromSuperview();
    EXPECT_EQ(view->retainCount(), 1);
    EXPECT_EQ(view->superview(), nullptr);
    view->removeFromSuperview(); // none: nothing happens
    EXPECT_EQ(view->retainCount(), 1);

    second->addSubview(second); // refused
    // This one is accepted, making view the superview of second, so the next call would close a
    // cycle.
    view->addSubview(second);
    second->addSubview(view); // an ancestor: refused
    EXPECT_EQ(view->superview(), nullptr);

    // The superview's teardown releases what it holds.
    view->release();
    // Tearing down view has dropped its reference to second, leaving the test's own for the
    // release below.
    first->release();
    second->release();
    // A reference kept by a refused addSubview would leave a view alive and raise this count.
    EXPECT_EQ(objc_liveInstanceCount(UIView::class_()), viewsBefore);
}

TEST_F(View, BackgroundColourIsRetainedUntilReplaced)
{
    long coloursBefore = objc_liveInstanceCount(UIColor::class_());
    UIView* view = makeView(CGRectMake(0, 0, 1, 1));
    UIColor* colour = UIColor::alloc()->initWithPatternImage(UIImage::imageWithPixels_np(1, 1, { 1, 2, 3, 255 }, 1));
    view->setBackgroundColor(colour);
    EXPECT_EQ(colour->retainCount(), 2);
    EXPECT_EQ(view->backgroundColor(), colour);
    // The layer holds the very same colour object, not an equal copy.
    EXPECT_EQ(view->layer()->backgroundColor(), colour->cgColor());
    colour->release();
    // The view now holds the last reference, so replacing the colour destroys it and the pointer
    // must not be used afterwards.
    view->setBackgroundColor(nullptr);
    EXPECT_EQ(view->layer()->backgroundColor(), nullptr);
    EXPECT_EQ(objc_liveInstanceCount(UIColor::class_()), coloursBefore);
    view->release();
}

} // namespace
