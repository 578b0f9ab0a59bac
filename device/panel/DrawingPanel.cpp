#include "DrawingPanel.h"

#include "AppInfo.h"
#include "CairoBitmap.h"
#include "Files.h"
#include "HostTimers.h"
#include "LiveSession.h"
#include "PanelConfig.h"
#include "PanelTools.h"
#include "Plist.h"
#include "StrokeSet.h"

#include <InkwispConstants.h>

#include <CoreFoundation/CFHost_np.h>
#include <CoreFoundation/CFNotificationCenter.h>
#include <Foundation/NSLog.h>
#include <Foundation/NSURL.h>
#include <UIKit/UIPasteboard.h>
#include <UIKit/UIView.h>

#include <algorithm>

#include <cairo.h>
#include <strings.h>
#include <unistd.h>

namespace simdev {

namespace {

// How long after asking to go back a panel still in front leaves it: time
// enough for SpringBoard to have acted on the request.
constexpr double LeaveFrontDelay = 0.5;
// How often a panel drawing by hand checks that a serve still runs.
constexpr double LiveSessionCheck = 0.5;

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

// A dark red band across the top of `picture` with `text` on it in white,
// `scale` pixels to a point.
void drawNotice(Bitmap& picture, const std::string& text, double scale)
{
    auto height = static_cast<uint32_t>(std::min<double>(picture.height, 64 * scale));
    Bitmap red = Bitmap::filled(picture.width, height, NoticeRed, 0, 0);
    auto notice = drawWithCairo(red, [&](cairo_t* cr) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 18 * scale);
        cairo_move_to(cr, 16 * scale, 40 * scale);
        cairo_show_text(cr, text.c_str());
    });
    // The band is as wide as the picture, so its rows are the picture's top rows.
    if (notice)
        std::copy(notice->rgba.begin(), notice->rgba.end(), picture.rgba.begin());
}

} // namespace

DrawingPanel::DrawingPanel(AppRuntime& app) : app_(app) { unlink(app_.layout().panelToolsFile().c_str()); }

void DrawingPanel::useTool(const std::vector<std::string>& words)
{
    auto command = parsePanelCommand(words);
    if (!command) {
        NSLogText_np("inkwisppanel: not a tool: " + command.error().message);
        return;
    }
    if (!live_) {
        NSLogText_np("inkwisppanel: a tool came while no one draws by hand; ignored");
        return;
    }
    live_->use(*command);
}

void DrawingPanel::showBlankPage()
{
    Bitmap white = Bitmap::filled(8, 8, 255, 255, 255);
    app_.contentView()->setContentsImage(UIImage::imageWithPixels_np(8, 8, white.premultiplied(), 1));
}

void DrawingPanel::openURL(NSURL* url, const std::string& sourceApplication)
{
    AutoreleaseScope scope;
    std::string urlText = url && url->absoluteString() ? url->absoluteString()->str() : std::string();
    if (sourceApplication != SpringBoardBundleIdentifier) {
        NSLogText_np("inkwisppanel: ignoring " + urlText + ", opened by " + sourceApplication
                     + " and not by SpringBoard");
        return;
    }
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
    ++session_;
    if (LiveSession::isActive(app_.layout())) {
        beginLive(target);
        return;
    }
    // Publishing waits for the next turn, so the panel's own screen, with
    // the drawing over the screenshot, is committed first.
    cf::RunLoop::main().post([this, target] { publish(target); });
}

void DrawingPanel::beginLive(const std::string& target)
{
    live_.reset();
    const ScreenConfig& screen = app_.screen();
    double factor = screen.drawingScale();
    // The app's drawing so far, when it is one of the drawing's size.
    std::optional<Bitmap> drawing = readPngFile(app_.layout().preferencesDir() + "/" + target + inkwispimgformat);
    if (drawing
        && (drawing->width != static_cast<uint32_t>(screen.widthPoints * factor)
            || drawing->height != static_cast<uint32_t>(screen.heightPoints * factor)))
        drawing.reset();
    UIImage* screenshot = UIPasteboard::generalPasteboard()->image();
    live_ = std::make_unique<LivePanel>(
        app_, screenshot, drawing,
        [this, target](LivePanel::Outcome outcome, const Bitmap& result) { finishLive(target, outcome, result); });
    NSLogText_np("inkwisppanel: drawing by hand" + std::string(drawing ? ", from the app's drawing" : ""));
    watchLiveSession(session_);
}

void DrawingPanel::watchLiveSession(uint64_t session)
{
    // A host timer: a person drawing is not work a settle waits for.
    addHostTimer(LiveSessionCheck, [this, session] {
        if (session != session_ || !live_)
            return;
        if (LiveSession::isActive(app_.layout())) {
            watchLiveSession(session);
            return;
        }
        NSLogText_np("inkwisppanel: the live page's server has stopped");
        live_->cancel();
    });
}

void DrawingPanel::goBack()
{
    postDarwin(inkwispopenoriginal);
    // A delayed call of the panel's own, so a settle waits for it.
    uint64_t session = session_;
    cf::RunLoop::main().addTimer(LeaveFrontDelay, [this, session] {
        if (session == session_)
            app_.leaveFront();
    });
}

void DrawingPanel::finishLive(const std::string& target, LivePanel::Outcome outcome, const Bitmap& drawing)
{
    CFExpected_np<> written;
    if (outcome == LivePanel::Outcome::Done) {
        written = writeSettings(target, &drawing, true);
        if (written)
            NSLogText_np("inkwisppanel: published the drawing for " + target);
    } else if (outcome == LivePanel::Outcome::Off) {
        written = writeSettings(target, nullptr, false);
        if (written)
            NSLogText_np("inkwisppanel: turned the drawing off for " + target);
    } else {
        // Nothing written: the app shows its drawing again as it was.
        NSLogText_np("inkwisppanel: cancelled; nothing written for " + target);
    }
    // The app applies what it now has: the new files, or the old ones after
    // a cancel.
    if (written)
        postDarwin(target + inkwisppanelapplyappend);
    // The panel's screen goes back to white once the session ends, after
    // the callback that is running now.
    cf::RunLoop::main().post([this] {
        live_.reset();
        showBlankPage();
    });
    if (!written)
        showNotSaved(Bitmap::filled(static_cast<uint32_t>(app_.screen().pixelWidth()),
                                    static_cast<uint32_t>(app_.screen().pixelHeight()), 255, 255, 255),
                     written.error());
    goBack();
}

CFExpected_np<> DrawingPanel::writeSettings(const std::string& target, const Bitmap* drawing, bool enabled)
{
    // Both files go in together or neither does, and never through a link
    // that leads out of the device.
    std::vector<NamedBytes> files;
    if (drawing) {
        if (auto png = encodePng(*drawing))
            files.push_back({ target + inkwispimgformat, std::move(*png) });
        else
            return CFFailure_np("cannot encode the drawing");
    }
    Plist settings = Plist::dictionary();
    settings.setBool(inkwispenabled, enabled);
    auto xml = settings.toXml();
    if (!xml)
        return CFFailure_np("cannot encode the settings");
    files.push_back({ target + inkwispplist, std::move(*xml) });
    return writeFilesTogether(app_.layout().root, DeviceLayout::preferencesRelative(), files);
}

void DrawingPanel::showNotSaved(Bitmap shown, const CFError_np& error)
{
    // The earlier files stay as they were; the user still goes back.
    NSLogText_np("inkwisppanel: cannot publish: " + error.message + "; the drawing was not saved");
    double factor = shown.width == app_.screen().pixelWidth() ? app_.screen().scale : app_.screen().drawingScale();
    drawNotice(shown, "The drawing was not saved", factor);
    app_.contentView()->setContentsImage(
        UIImage::imageWithPixels_np(shown.width, shown.height, shown.premultiplied(), factor));
}

void DrawingPanel::publish(const std::string& target)
{
    const DeviceLayout& layout = app_.layout();
    const ScreenConfig& screen = app_.screen();
    PanelConfig config = PanelConfig::read(layout.panelConfig());

    StrokeSet strokes = StrokeSet::sample(screen.widthPoints, screen.heightPoints);
    if (config.useStrokesFile) {
        CFExpected_np<StrokeSet> fromFile = StrokeSet::read(layout.panelStrokes());
        if (fromFile)
            strokes = std::move(*fromFile);
        else
            NSLogText_np("inkwisppanel: " + fromFile.error().message + "; drawing the sample instead");
    }
    double factor = screen.drawingScale();
    Bitmap drawing = strokes.render(static_cast<uint32_t>(screen.widthPoints * factor),
                                    static_cast<uint32_t>(screen.heightPoints * factor), factor);

    UIImage* screenshot = UIPasteboard::generalPasteboard()->image();
    Bitmap shown = preview(drawing, screenshot);
    app_.contentView()->setContentsImage(
        UIImage::imageWithPixels_np(shown.width, shown.height, shown.premultiplied(), factor));

    CFExpected_np<> written = writeSettings(target, config.clear ? nullptr : &drawing, !config.clear);
    if (written) {
        NSLogText_np(std::string("inkwisppanel: published ") + (config.clear ? "no drawing" : "the drawing") + " for "
                     + target);
        postDarwin(target + inkwisppanelapplyappend);
    } else {
        showNotSaved(std::move(shown), written.error());
    }
    if (!config.stay)
        goBack();
}

} // namespace simdev
