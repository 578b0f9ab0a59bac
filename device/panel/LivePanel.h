// LivePanel: the drawing panel while a person is at the device's live page.
// It shows the captured screen (the pasteboard's image) with the app's
// drawing multiplied over it, exactly as the app will show it, lets the
// person go on drawing with touches, and the toolbar (PanelToolbar) ends
// the session: Done, Cancel or Off for this app.
//
// The views: the panel's content view shows the captured screen; over it
// a full-screen view holds the drawing and multiplies it (the compositor's
// multiply, as in the app); the toolbar view sits on top. Touches on the
// drawing view draw; touches on the toolbar pick tools.
#pragma once

#include "AppRuntime.h"
#include "DrawingCanvas.h"
#include "PanelToolbar.h"

#include <UIKit/UIView.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class UIImage;

namespace simdev {

class LivePanel {
public:
    enum class Outcome { Done, Cancel, Off };
    // Called once, with the drawing as it is then.
    using Finish = std::function<void(Outcome outcome, const Bitmap& drawing)>;

    // `screenshot` may be nil (the screen then shows white); `drawing` is the
    // app's current drawing, when it has one of the drawing's size.
    LivePanel(AppRuntime& app, UIImage* screenshot, const std::optional<Bitmap>& drawing, Finish finish);
    ~LivePanel();
    LivePanel(const LivePanel&) = delete;
    LivePanel& operator=(const LivePanel&) = delete;

    // Ends the session as the toolbar's Cancel does; nothing once it ended.
    void cancel();

    // What the toolbar shows; for tests and the log.
    const ToolbarState& toolbar() const { return toolbar_; }

private:
    void onCanvasTouch(UITouchPhase phase, CGPoint point);
    void onToolbarTouch(UITouchPhase phase, CGPoint point);
    void use(const ToolCell& cell);
    void finishWith(Outcome outcome);
    // Shows the drawing and the toolbar again at the end of this turn.
    void refreshSoon();
    void refresh();

    AppRuntime& app_;
    DrawingCanvas canvas_;
    Finish finish_;
    ToolbarState toolbar_;
    std::optional<ToolbarState> shownToolbar_;
    UIView* drawingView_ = nullptr;
    UIView* toolbarView_ = nullptr;
    std::optional<ToolCell> pressedTool_;
    bool refreshPosted_ = false;
    bool finished_ = false;
    // Lets a posted refresh know the panel is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace simdev
