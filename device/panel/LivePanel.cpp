#include "LivePanel.h"

#include <CoreFoundation/CFHost_np.h>
#include <QuartzCore/CAFilter.h>
#include <UIKit/UIImage.h>
#include <UIKit/UIKitHost_np.h>
#include <UIKit/UIView.h>

namespace simdev {

namespace {

UIImage* imageOf(const Bitmap& bitmap, double scale)
{
    return UIImage::imageWithPixels_np(bitmap.width, bitmap.height, bitmap.premultiplied(), scale);
}

} // namespace

LivePanel::LivePanel(AppRuntime& app, UIImage* screenshot, const std::optional<Bitmap>& drawing, Finish finish)
    : app_(app),
      canvas_(static_cast<uint32_t>(app.screen().widthPoints * app.screen().drawingScale()),
              static_cast<uint32_t>(app.screen().heightPoints * app.screen().drawingScale()),
              app.screen().drawingScale(), drawing),
      finish_(std::move(finish))
{
    AutoreleaseScope scope;
    UIView* content = app_.contentView();
    CGRect bounds = content->bounds();
    if (screenshot)
        content->setContentsImage(screenshot);
    else
        content->setContentsImage(imageOf(Bitmap::filled(8, 8, 255, 255, 255), 1));

    drawingView_ = UIView::alloc()->initWithFrame(bounds);
    drawingView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    drawingView_->layer()->setCompositingFilter(CAFilter::filterWithType(NSSTR(kCAFilterMultiply)));
    UIViewSetTouchHandler_np(drawingView_, [this](UITouchPhase phase, CGPoint p) { onCanvasTouch(phase, p); });
    content->addSubview(drawingView_);

    toolbarView_ = UIView::alloc()->initWithFrame(CGRect { CGPoint {}, CGSize { bounds.size.width, ToolbarHeight } });
    UIViewSetTouchHandler_np(toolbarView_, [this](UITouchPhase phase, CGPoint p) { onToolbarTouch(phase, p); });
    content->addSubview(toolbarView_);
    refresh();
}

LivePanel::~LivePanel()
{
    *alive_ = false;
    for (UIView* view : { drawingView_, toolbarView_ }) {
        UIViewSetTouchHandler_np(view, {});
        view->removeFromSuperview();
        view->release();
    }
}

void LivePanel::onCanvasTouch(UITouchPhase phase, CGPoint point)
{
    if (finished_)
        return;
    StrokePoint p { point.x, point.y };
    if (phase == UITouchPhaseBegan) {
        const PenColour& c = PenColours[toolbar_.colour];
        if (toolbar_.eraser)
            canvas_.beginStroke(p, 255, 255, 255, PenWidths[toolbar_.width]);
        else
            canvas_.beginStroke(p, c.red, c.green, c.blue, PenWidths[toolbar_.width]);
    } else if (phase == UITouchPhaseMoved) {
        canvas_.extendStroke(p);
    } else {
        canvas_.extendStroke(p);
        canvas_.endStroke();
    }
    refreshSoon();
}

void LivePanel::onToolbarTouch(UITouchPhase phase, CGPoint point)
{
    auto cell = toolAt(toolbarView_->bounds().size.width, point.x, point.y);
    if (phase == UITouchPhaseBegan) {
        pressedTool_ = cell;
        return;
    }
    if (phase != UITouchPhaseEnded)
        return;
    // A tap: the touch ends on the tool it began on.
    bool same = cell && pressedTool_ && cell->tool == pressedTool_->tool && cell->index == pressedTool_->index;
    pressedTool_.reset();
    if (same && !finished_)
        use(*cell);
}

void LivePanel::use(const ToolCell& cell)
{
    switch (cell.tool) {
    case Tool::Colour:
        toolbar_.colour = cell.index;
        toolbar_.eraser = false;
        break;
    case Tool::Eraser:
        toolbar_.eraser = true;
        break;
    case Tool::Width:
        toolbar_.width = cell.index;
        break;
    case Tool::Undo:
        canvas_.undo();
        break;
    case Tool::Redo:
        canvas_.redo();
        break;
    case Tool::Clear:
        canvas_.clear();
        break;
    case Tool::Done:
    case Tool::Cancel:
    case Tool::Off:
        finishWith(cell.tool == Tool::Done         ? Outcome::Done
                       : cell.tool == Tool::Cancel ? Outcome::Cancel
                                                   : Outcome::Off);
        return;
    }
    refreshSoon();
}

void LivePanel::cancel() { finishWith(Outcome::Cancel); }

void LivePanel::finishWith(Outcome outcome)
{
    if (finished_)
        return;
    finished_ = true;
    // The caller may end this panel: nothing of it is touched after.
    Finish finish = std::move(finish_);
    finish(outcome, canvas_.bitmap());
}

void LivePanel::refreshSoon()
{
    if (refreshPosted_)
        return;
    refreshPosted_ = true;
    // One picture per turn, however many touches the turn brought.
    cf::RunLoop::main().post([this, alive = alive_] {
        if (*alive)
            refresh();
    });
}

void LivePanel::refresh()
{
    refreshPosted_ = false;
    AutoreleaseScope scope;
    const ScreenConfig& screen = app_.screen();
    DrawingCanvas::Change change = canvas_.takeChange();
    if (change.whole) {
        drawingView_->setContentsImage(imageOf(canvas_.bitmap(), screen.drawingScale()));
    } else if (change.any) {
        CGRect changed { CGPoint { change.x0, change.y0 }, CGSize { change.x1 - change.x0, change.y1 - change.y0 } };
        UIViewSetContentsImageChangedInRect_np(drawingView_, imageOf(canvas_.bitmap(), screen.drawingScale()), changed);
    }
    toolbar_.canUndo = canvas_.canUndo();
    toolbar_.canRedo = canvas_.canRedo();
    if (shownToolbar_ && *shownToolbar_ == toolbar_)
        return;
    shownToolbar_ = toolbar_;
    toolbarView_->setContentsImage(imageOf(renderToolbar(screen.widthPoints, screen.scale, toolbar_), screen.scale));
}

} // namespace simdev
