// LivePanel: the drawing panel while a person is at the device's live page.
// It shows the captured screen (the pasteboard's image) with the app's
// drawing multiplied over it, exactly as the app will show it, and lets the
// person go on drawing with touches anywhere on the screen. The tools are
// the page's: it sends each as a command (PanelTools.h) that picks the pen,
// undoes, redoes, clears, or ends the session with Done, Cancel or Off for
// this app. The panel draws nothing of its own over the screen.
//
// The views: the panel's content view shows the captured screen; over it
// a full-screen view holds the drawing and multiplies it (the compositor's
// multiply, as in the app), and takes the touches.
//
// The pen as it is now goes to the page through the panel's tools file
// (DeviceLayout::panelToolsFile), written whenever it changes and removed
// when the session ends; its colour and width are kept in the panel's own
// preferences (PenPreferences), so the next session starts with them.
#pragma once

#include "AppRuntime.h"
#include "DrawingCanvas.h"
#include "PanelTools.h"

#include <UIKit/UIView.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class UIImage;

namespace simdev {

// The panel's own preferences file, BUNDLE_ID.plist among the apps': the
// pen's last colour and width.
struct PenPreferences {
    static std::string path(const DeviceLayout& layout);
    // The kept colour and width over the defaults (PanelToolState).
    static PanelToolState read(const DeviceLayout& layout);
    static CFExpected_np<> write(const DeviceLayout& layout, const PanelToolState& pen);
};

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

    // Acts on one of the page's tools; nothing once the session has ended.
    void use(const PanelCommand& command);
    // Ends the session as Cancel does; nothing once it ended.
    void cancel();

    const PanelToolState& tools() const { return tools_; }

private:
    void onCanvasTouch(UITouchPhase phase, CGPoint point);
    void finishWith(Outcome outcome);
    // Shows the drawing again at the end of this turn.
    void refreshSoon();
    void refresh();
    // Writes the tools file when the pen has changed, and keeps its colour
    // and width when those have.
    void publishTools();

    // Every step of a stroke makes a new image of the whole drawing, so the
    // app keeps its large buffers from the first to the last of the
    // panel's (the canvas's included).
    struct KeptBuffers {
        explicit KeptBuffers(AppRuntime& app) : app(app) { app.keepLargeBuffers(true); }
        ~KeptBuffers() { app.keepLargeBuffers(false); }
        KeptBuffers(const KeptBuffers&) = delete;
        KeptBuffers& operator=(const KeptBuffers&) = delete;
        AppRuntime& app;
    };

    AppRuntime& app_;
    KeptBuffers keptBuffers_;
    DrawingCanvas canvas_;
    Finish finish_;
    PanelToolState tools_;
    std::optional<PanelToolState> publishedTools_;
    PanelToolState keptTools_;
    UIView* drawingView_ = nullptr;
    bool refreshPosted_ = false;
    bool finished_ = false;
    // Lets a posted refresh know the panel is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace simdev
