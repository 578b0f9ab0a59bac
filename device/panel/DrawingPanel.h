// DrawingPanel: the device's development drawing panel, an app of its own
// (quennick9.inkwisppanel). Opened with InkWisp://X/act.html, it takes X
// from the URL's host and the screenshot from the general pasteboard, shows
// the screenshot with the strokes over it, and publishes the strokes as
// X's drawing: the drawing file, then the settings file ("enabled" true,
// or false after `panel --clear`), each written to a temporary file and
// renamed into place, then X + "inkwispapply". Unless told to stay it then
// posts "quennick9.inkwispopenoriginal" to go back to the app.
//
// The drawing is white with the strokes on it, at the pixel size the
// in-app module decodes it at: twice the screen in points on a screen of
// scale 2, once at any other scale, so it covers the screen exactly.
//
// X must be a plain bundle identifier: anything else (a path, "..") is
// refused and nothing is written.
#pragma once

#include "AppRuntime.h"

#include <string>

namespace simdev {

class DrawingPanel {
public:
    explicit DrawingPanel(AppRuntime& app) : app_(app) { }

    // Until the first URL the panel shows a white page.
    void showBlankPage();
    void openURL(const std::string& urlText);

private:
    void publish(const std::string& bundleIdentifier);

    AppRuntime& app_;
};

} // namespace simdev
