// DrawingPanel: the device's development drawing panel, an app of its own
// (quennick9.inkwisppanel). Opened with InkWisp://X/act.html by SpringBoard
// (a URL another app opened is refused), it takes X
// from the URL's host and the screenshot from the general pasteboard, shows
// the screenshot with the strokes over it, and publishes the strokes as
// X's drawing: the drawing file and the settings file ("enabled" true, or
// false after `panel --clear`, which writes no drawing) go in together or
// not at all, then X + "inkwispapply". Unless told to stay it then posts
// "quennick9.inkwispopenoriginal" to go back to the app, also when the
// files could not be written: the earlier ones are then left as they were,
// and the panel says in the log and on its screen that the drawing was not
// saved.
//
// The drawing is white with the strokes on it, at the pixel size the
// in-app module decodes it at: twice the screen in points on a screen of
// scale 2, once at any other scale, so it covers the screen exactly.
//
// X must be a plain bundle identifier: anything else (a path, "..") is
// refused and nothing is written.
//
// While a person is at the device's live page (LiveSession), the panel
// draws with their touches instead (LivePanel), starting from X's current
// drawing, and the page's tools (SpringBoard's panel-tool requests, handed
// on over the app's channel) decide: Done publishes as above (the drawing,
// "enabled" true, the apply notification, then back to the app); Cancel
// writes nothing and posts X's apply notification, so the app shows its
// drawing again as it was, then goes back; Off for this app writes
// "enabled" false, keeps the drawing file, applies and goes back. When the
// last serve stops (or is killed) while the panel is drawing by hand, the
// session ends as Cancel within a second.
//
// A panel that has finished and asked to go back, yet is still in front a
// moment later (the app it was to return to is gone, or the panel was
// itself recorded as the app to return to), leaves the front and the home
// screen shows, as a person pressing Home would; never a blank panel.
#pragma once

#include "AppRuntime.h"
#include "LivePanel.h"

#include <CoreFoundation/CFError_np.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSURL;

namespace simdev {

// The red of the band in which the panel says the drawing was not saved.
inline constexpr uint8_t NoticeRed = 160;

class DrawingPanel {
public:
    // A tools file an earlier panel process left is removed: no one draws.
    explicit DrawingPanel(AppRuntime& app);

    // Until the first URL the panel shows a white page.
    void showBlankPage();
    // Acts only on a URL that SpringBoard opened; any other is logged and
    // left alone, so no app can make the panel publish for another.
    void openURL(NSURL* url, const std::string& sourceApplication);
    // One of the page's tools, as words (PanelTools.h); logged and left
    // alone when no one is drawing by hand or the words are not a tool.
    void useTool(const std::vector<std::string>& words);

private:
    // The scripted panel: the configured strokes, published at once.
    void publish(const std::string& bundleIdentifier);
    void beginLive(const std::string& bundleIdentifier);
    void finishLive(const std::string& bundleIdentifier, LivePanel::Outcome outcome, const Bitmap& drawing);
    // Writes X's settings ("enabled" as given) and, when given, its drawing
    // as one change. An error, with the earlier files left as they were,
    // when nothing was written.
    CFExpected_np<> writeSettings(const std::string& bundleIdentifier, const Bitmap* drawing, bool enabled);
    // Says in the log and across the top of the screen that the drawing was
    // not saved.
    void showNotSaved(Bitmap shown, const CFError_np& error);
    // Asks to go back to the app, and leaves the front if the panel is
    // still there a moment later.
    void goBack();
    // Checks twice a second that a serve still runs, while drawing by hand.
    void watchLiveSession(uint64_t session);

    AppRuntime& app_;
    std::unique_ptr<LivePanel> live_;
    // Counts the URLs acted on, so a check set for one finds a newer one.
    uint64_t session_ = 0;
};

} // namespace simdev
