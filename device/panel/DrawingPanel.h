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
#pragma once

#include "AppRuntime.h"

#include <cstdint>
#include <string>

class NSURL;

namespace simdev {

// The red of the band in which the panel says the drawing was not saved.
inline constexpr uint8_t NoticeRed = 160;

class DrawingPanel {
public:
    explicit DrawingPanel(AppRuntime& app) : app_(app) { }

    // Until the first URL the panel shows a white page.
    void showBlankPage();
    // Acts only on a URL that SpringBoard opened; any other is logged and
    // left alone, so no app can make the panel publish for another.
    void openURL(NSURL* url, const std::string& sourceApplication);

private:
    void publish(const std::string& bundleIdentifier);

    AppRuntime& app_;
};

} // namespace simdev
