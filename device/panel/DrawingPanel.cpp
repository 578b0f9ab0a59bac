#include "DrawingPanel.h"

#include "AppInfo.h"
#include "Files.h"
#include "PanelConfig.h"
#include "Plist.h"
#include "StrokeSet.h"

#include <inkwisp_constants.h>

#include <CoreFoundation/CFNotificationCenter.h>
#include <CoreFoundation/CFRunLoop_np.h>
#include <Foundation/NSLog.h>
#include <Foundation/NSURL.h>
#include <UIKit/UIPasteboard.h>
#include <UIKit/UIView.h>

#include <strings.h>

namespace simdev {

namespace {

void postDarwin(const std::string& name)
{
    AutoreleaseScope scope;
    CFNotificationCenterPostNotification(CFNotificationCenterGetDarwinNotifyCenter(),
                                         NSString::stringWithStdString(name), nullptr, nullptr, false);
}

// The screenshot with the drawing multiplied over it, at the drawing's size.
Bitmap preview(const Bitmap& drawing, UIImage* screenshot)
{
    Bitmap out = drawing;
    if (!screenshot)
        return out;
    for (uint32_t y = 0; y < out.height; ++y) {
        for (uint32_t x = 0; x < out.width; ++x) {
            size_t sx = size_t(x) * screenshot->pixelWidth() / out.width;
            size_t sy = size_t(y) * screenshot->pixelHeight() / out.height;
            const uint8_t* s = screenshot->pixelAt(sx, sy);
            uint8_t* d = out.pixelAt(x, y);
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<uint8_t>((unsigned(d[c]) * s[c] + 127) / 255);
        }
    }
    return out;
}

} // namespace

void DrawingPanel::showBlankPage()
{
    Bitmap white = Bitmap::filled(8, 8, 255, 255, 255);
    app_.contentView()->setContentsImage(UIImage::imageWithPixels_np(8, 8, white.premultiplied(), 1));
}

void DrawingPanel::openURL(const std::string& urlText)
{
    AutoreleaseScope scope;
    NSURL* url = NSURL::URLWithString(NSString::stringWithStdString(urlText));
    if (!url || !url->scheme() || strcasecmp(url->scheme()->UTF8String(), inkwisppanelscheme) != 0) {
        NSLogText_np("inkwisppanel: not a panel URL: " + urlText);
        return;
    }
    std::string target = url->host() ? url->host()->str() : std::string();
    if (!isPlainBundleIdentifier(target)) {
        NSLogText_np("inkwisppanel: refusing a URL whose host is not a bundle identifier: " + urlText);
        return;
    }
    NSLogText_np("inkwisppanel: drawing for " + target);
    // Publishing waits for the next turn, so the panel's own screen, with
    // the drawing over the screenshot, is committed first.
    cf::RunLoop::main().post([this, target] { publish(target); });
}

void DrawingPanel::publish(const std::string& target)
{
    const DeviceLayout& layout = app_.layout();
    const ScreenConfig& screen = app_.screen();
    PanelConfig config = PanelConfig::read(layout.panelConfig());

    StrokeSet strokes = StrokeSet::sample(screen.widthPoints, screen.heightPoints);
    if (config.useStrokesFile) {
        std::string error;
        auto fromFile = StrokeSet::read(layout.panelStrokes(), error);
        if (fromFile)
            strokes = std::move(*fromFile);
        else
            NSLogText_np("inkwisppanel: " + error + "; drawing the sample instead");
    }
    double factor = screen.drawingScale();
    Bitmap drawing = strokes.render(static_cast<uint32_t>(screen.widthPoints * factor),
                                    static_cast<uint32_t>(screen.heightPoints * factor), factor);

    UIImage* screenshot = UIPasteboard::generalPasteboard()->image();
    Bitmap shown = preview(drawing, screenshot);
    app_.contentView()->setContentsImage(
        UIImage::imageWithPixels_np(shown.width, shown.height, shown.premultiplied(), factor));

    std::string error;
    std::string base = layout.preferencesDir() + "/" + target;
    Plist settings = Plist::dictionary();
    settings.setBool(inkwispenabled, !config.clear);
    bool written = makeFolders(layout.preferencesDir(), error)
        && (config.clear || writePngFile(base + inkwispimgformat, drawing, error))
        && settings.writeFile(base + inkwispplist, error);
    if (!written) {
        NSLogText_np("inkwisppanel: cannot publish: " + error);
        return;
    }
    NSLogText_np(std::string("inkwisppanel: published ") + (config.clear ? "no drawing" : "the drawing") + " for "
                 + target);
    postDarwin(target + inkwisppanelapplyappend);
    if (!config.stay)
        postDarwin(inkwispopenoriginal);
}

} // namespace simdev
