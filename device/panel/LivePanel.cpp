/*
 * Runs one hand-drawing session: touches and tool commands change a canvas and a pen state, and
 * refresh() turns the first into the drawing view's image and the second into the tools file. Both
 * inputs go through refreshSoon(), which keeps at most one refresh posted at a time. Done, Cancel
 * and Off meet in finishWith(), which calls the owner's callback once; after that, touches and
 * commands are ignored. The owner may destroy the panel inside that callback, so nothing may use
 * the panel once it has been called.
 */
#include "LivePanel.h"

#include "Files.h"
#include "Plist.h"

#include <InkwispConstants.h>

#include <CoreFoundation/CFHost_np.h>
#include <CoreGraphics/CGImage.h>
#include <Foundation/NSLog.h>
#include <QuartzCore/CAFilter.h>
#include <UIKit/UIImage.h>
#include <UIKit/UIKitHost_np.h>
#include <UIKit/UIView.h>

#include <unistd.h>

namespace simdev {

namespace {

UIImage* imageOf(const Bitmap& bitmap, double scale)
{
    return UIImage::imageWithPixels_np(bitmap.width, bitmap.height, bitmap.premultiplied(), scale);
}

std::string preferencesName() { return std::string(inkwisppanelid) + ".plist"; }

} // namespace

std::string PenPreferences::path(const DeviceLayout& layout)
{
    return layout.root + "/" + DeviceLayout::appPreferencesRelative() + "/" + preferencesName();
}

PanelToolState PenPreferences::read(const DeviceLayout& layout)
{
    PanelToolState kept = PanelToolState::fromFile(path(layout));
    // Only the pen is kept; the rest belongs to a session.
    PanelToolState pen;
    pen.colour = kept.colour;
    pen.width = kept.width;
    return pen;
}

CFExpected_np<> PenPreferences::write(const DeviceLayout& layout, const PanelToolState& pen)
{
    Plist plist = Plist::dictionary();
    plist.setString("colour", colourText(pen.colour));
    plist.setReal("width", pen.width);
    auto xml = plist.toXml();
    if (!xml)
        return CFFailure_np("cannot encode the panel's preferences");
    return writeFilesTogether(layout.root, DeviceLayout::appPreferencesRelative(),
                              { { preferencesName(), std::move(*xml) } });
}

// Members are built in declaration order, and two pairs depend on it: keptBuffers_ comes before
// canvas_, so the canvas allocates with large buffers already kept, and tools_ comes before
// keptTools_, which copies it. Since those two start equal, the first publishTools() writes the
// tools file but not the preferences. The canvas is sized in pixels: 375 points at a drawing scale
// of 2 give 750.
LivePanel::LivePanel(AppRuntime& app, UIImage* screenshot, const std::optional<Bitmap>& drawing, Finish finish)
    : app_(app),
      keptBuffers_(app),
      canvas_(static_cast<uint32_t>(app.screen().widthPoints * app.screen().drawingScale()),
              static_cast<uint32_t>(app.screen().heightPoints * app.screen().drawingScale()),
              app.screen().drawingScale(), drawing),
      finish_(std::move(finish)),
      tools_(PenPreferences::read(app.layout())),
      keptTools_(tools_)
{
    AutoreleaseScope scope;
    UIView* content = app_.contentView();
    CGRect bounds = content->bounds();
    // White is the neutral backdrop for a multiply, so without a screenshot the drawing shows in
    // its own colours.
    if (screenshot)
        content->setContentsImage(screenshot);
    else
        content->setContentsImage(imageOf(Bitmap::filled(8, 8, 255, 255, 255), 1));

    drawingView_ = UIView::alloc()->initWithFrame(bounds);
    drawingView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Under a multiply the canvas's white areas leave the screenshot as it is, though the canvas
    // image is opaque.
    drawingView_->layer()->setCompositingFilter(CAFilter::filterWithType(NSSTR(kCAFilterMultiply)));
    // The handler holds a bare `this`, so the destructor has to clear it before the panel goes.
    UIViewSetTouchHandler_np(drawingView_, [this](UITouchPhase phase, CGPoint p) { onCanvasTouch(phase, p); });
    content->addSubview(drawingView_);
    // Called directly, not posted, so the tools file is written before the constructor returns.
    refresh();
}

LivePanel::~LivePanel()
{
    *alive_ = false;
    UIViewSetTouchHandler_np(drawingView_, {});
    drawingView_->removeFromSuperview();
    // Balances the alloc() in the constructor; the superview's own reference went with
    // removeFromSuperview().
    drawingView_->release();
    // A refresh still posted would write this file again; the cleared alive flag stops it.
    unlink(app_.layout().panelToolsFile().c_str());
}

void LivePanel::onCanvasTouch(UITouchPhase phase, CGPoint point)
{
    if (finished_)
        return;
    StrokePoint p { point.x, point.y };
    if (phase == UITouchPhaseBegan) {
        // The eraser is a pen of white ink at the current width. Colour and width are handed over
        // only here, so a tool changed in mid-stroke counts from the next stroke.
        Rgb c = tools_.eraser ? Rgb { 255, 255, 255 } : tools_.colour;
        canvas_.beginStroke(p, c.red, c.green, c.blue, tools_.width);
    } else if (phase == UITouchPhaseMoved) {
        canvas_.extendStroke(p);
    } else {
        // Every phase other than began and moved lands here, so a cancelled touch closes its
        // stroke just as a lifted finger does.
        canvas_.extendStroke(p);
        canvas_.endStroke();
    }
    refreshSoon();
}

void LivePanel::use(const PanelCommand& command)
{
    if (finished_)
        return;
    switch (command.verb) {
    case PanelVerb::Colour:
        tools_.colour = command.colour;
        // Picking a colour puts the eraser away; picking a width does not, as the width serves
        // both.
        tools_.eraser = false;
        break;
    case PanelVerb::Width:
        tools_.width = command.width;
        break;
    case PanelVerb::Eraser:
        tools_.eraser = true;
        break;
    case PanelVerb::Undo:
        canvas_.undo();
        break;
    case PanelVerb::Redo:
        canvas_.redo();
        break;
    case PanelVerb::Clear:
        canvas_.clear();
        break;
    case PanelVerb::Done:
    case PanelVerb::Cancel:
    case PanelVerb::Off:
        finishWith(command.verb == PanelVerb::Done         ? Outcome::Done
                       : command.verb == PanelVerb::Cancel ? Outcome::Cancel
                                                           : Outcome::Off);
        // Returns instead of breaking, because the callback may have destroyed the panel and
        // refreshSoon() would then touch freed members.
        return;
    }
    refreshSoon();
}

// DrawingPanel's timer calls this when no serve runs any more, so a session can end without a
// command from the page.
void LivePanel::cancel() { finishWith(Outcome::Cancel); }

void LivePanel::finishWith(Outcome outcome)
{
    if (finished_)
        return;
    // Set before the callback runs, so a cancel() or use() made from inside it returns at once.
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
        // The lambda's own shared_ptr keeps the flag readable after the panel is destroyed; `this`
        // must not be used until the flag has been checked.
        if (*alive)
            refresh();
    });
}

void LivePanel::refresh()
{
    // Cleared on entry, so the next change can post again; left set, it would stop all later
    // refreshes.
    refreshPosted_ = false;
    AutoreleaseScope scope;
    const ScreenConfig& screen = app_.screen();
    DrawingCanvas::Change change = canvas_.takeChange();
    // A change of pen alone leaves the picture as it is, but the tools below must still be
    // published.
    if (change.any) {
        // A new image each time, as the layer's contents never change
        // under it; the canvas brings its pixels up to date only where the
        // stroke went, and they are opaque, so premultiplied already.
        CGImage* pixels
            = CGImage::createWithPremultipliedPixels_np(canvas_.width(), canvas_.height(), canvas_.pixels(), true);
        UIImage* image = pixels ? UIImage::imageWithCGImage_scale(pixels, screen.drawingScale()) : nullptr;
        if (pixels)
            pixels->release();
        if (change.whole) {
            drawingView_->setContentsImage(image);
        } else {
            // Corners become origin and size: (10, 20) to (50, 35) gives origin (10, 20) and size
            // 40 by 15.
            CGRect changed { CGPoint { change.x0, change.y0 },
                             CGSize { change.x1 - change.x0, change.y1 - change.y0 } };
            UIViewSetContentsImageChangedInRect_np(drawingView_, image, changed);
        }
    }
    // Brought up to date before publishTools() compares tools_ with what it last published.
    tools_.canUndo = canvas_.canUndo();
    tools_.canRedo = canvas_.canRedo();
    publishTools();
}

void LivePanel::publishTools()
{
    if (publishedTools_ && *publishedTools_ == tools_)
        return;
    // Recorded before the write and whatever its result, so a failure is logged once per changed
    // state and not at each refresh.
    publishedTools_ = tools_;
    auto xml = tools_.toXml();
    auto shown = xml ? writeFileAtomically(app_.layout().panelToolsFile(), *xml) : CFFailure_np("cannot encode it");
    if (!shown)
        NSLogText_np("inkwisppanel: cannot show the pen to the page: " + shown.error().message);
    // Undo, redo and the eraser stop here: the preferences hold only colour and width, so ordinary
    // drawing does not rewrite them.
    if (tools_.colour == keptTools_.colour && tools_.width == keptTools_.width)
        return;
    keptTools_ = tools_;
    if (auto kept = PenPreferences::write(app_.layout(), tools_); !kept)
        NSLogText_np("inkwisppanel: cannot keep the pen for the next drawing: " + kept.error().message);
}

} // namespace simdev
