// LiveServer: the device's live page over HTTP, with server-sent events as
// the push channel (cpp-httplib serves both).
//
// What it serves:
//   GET  /, /live.js, /live.css   the page (LivePage)
//   GET  /events                  the push channel: "frame" (the newest
//                                 frame: "N WIDTH HEIGHT RECTS", what it
//                                 changed; LiveFrames), "front", "pasteboard"
//                                 (a version, or "empty"), "apps", "log"
//                                 (lines), "device" (state), "cycle"
//                                 ("panel" while the panel is in front,
//                                 "running" from a fire that started a
//                                 cycle, or the panel leaving the front,
//                                 until the device settles, else "idle"),
//                                 "panel" (the panel's pen while a person
//                                 draws by hand, PanelToolState::line(),
//                                 else "none"), "drawing" (the number of
//                                 the page that draws in the panel, "0" for
//                                 a client without one, else "none"), and
//                                 first "page": "ID NUMBER", the stream's
//                                 own page
//   GET  /screen.png              the newest frame whole; its number in
//                                 the X-Screen-Frame header
//   GET  /frame.png?n=N           frame N's patch (404 once it is not kept)
//   GET  /pasteboard.png          the pasteboard's image (404 when empty)
//   GET  /apps                    "ID<tab>NAME" lines
//   GET  /device                  "WIDTH HEIGHT SCALE STAGES": the screen,
//                                 and the most touch stages a request takes
//   POST /launch?app=ID, /home, /fire
//   GET  /tools                   the panel's pens: "colour NAME #rrggbb",
//                                 "width NAME POINTS" and "range LEAST MOST"
//                                 lines
//   POST /touch?page=ID           body: "PHASE X Y" lines, points
//   POST /panel?page=ID           body: one tool (PanelTools.h)
//
// One page draws in the panel at a time: while the panel is in front, the
// first page (named by the ID its stream was given) to touch the screen or
// pick a tool draws until the panel leaves the front or that page's stream
// ends; another page's touches and tools are refused (409) meanwhile, so
// two pages never join their strokes.
//
// Safety: every request must carry the session's token (`token` in the
// query) and a Host header that names the address served, else 403; the
// page shows what the device gives only as images and text (its policy
// allows no other source, and no inline script). Requests over the limits
// get 413 or 414, and a body sent without a length (Transfer-Encoding) 411,
// before any of it is read; a request must arrive whole within
// RequestReadLongestMs (BoundedServer), and a refused request's connection
// closes. No request can stop the server or the device, and no number of
// slow clients can take every worker: there are far more than the streams
// the push channel allows.
#pragma once

#include "EventHub.h"
#include "LiveDevice.h"
#include "LiveFrames.h"

#include <CoreFoundation/CFError_np.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace simdev {

class BoundedServer;

struct LiveOptions {
    // A numeric address; loopback unless the user says otherwise.
    std::string address = "127.0.0.1";
    // 0 picks a free port.
    int port = 0;
};

class LiveServer {
public:
    LiveServer(const std::string& root, LiveOptions options);
    ~LiveServer();

    // Binds and serves in the background.
    CFExpected_np<> start();
    // The page's address with the token; valid after start().
    const std::string& url() const { return url_; }
    int port() const { return port_; }
    // Ends every stream and thread; the device is left as it is.
    void stop();

private:
    bool allowed(const httplib::Request& request, httplib::Response& response) const;
    void routes();
    void events(const httplib::Request& request, httplib::Response& response);
    void watchScreen();
    // Reads what `state` says changed into frames_ and tells the pages;
    // false when SpringBoard has yet to tell of the frame the app shows now
    // (read when it does). On the screen watcher's thread.
    bool readFrame(const ScreenState& state);
    void watchFiles();
    void watchCycle();
    // A cycle runs until the device settles; under mutex_.
    void cycleBegun();
    // Publishes "cycle" when what it says has changed; under mutex_.
    void publishCycle();
    std::string cycleEvent() const;
    void readLog();
    void checkPasteboard();
    void checkPanelTools();
    // Whether `page` may touch the panel now, which makes it the page that
    // draws when none does; under mutex_, while the panel is in front.
    bool mayDraw(const std::string& page);
    // No page draws any longer; under mutex_.
    void releaseDrawing();
    std::string drawingEvent() const;
    // The pasteboard's version for the page, "empty" when it holds nothing;
    // under mutex_.
    std::string pasteboardEvent() const;

    LiveDevice device_;
    LiveOptions options_;
    std::string token_;
    std::vector<std::string> hosts_;
    std::string url_;
    int port_ = 0;
    std::unique_ptr<BoundedServer> http_;
    EventHub hub_;
    int stopPipe_[2] = { -1, -1 };
    std::thread listener_, screenWatcher_, fileWatcher_, cycleWatcher_;
    std::atomic<int> streams_ { 0 };
    std::atomic<bool> stopped_ { false };

    // The frames read of the screen; the screen watcher alone shows them.
    LiveFrames frames_;

    // What the watchers saw last.
    mutable std::mutex mutex_;
    ScreenState screen_;
    std::string pasteboardStamp_;
    uint64_t pasteboardVersion_ = 0;
    uint64_t appsVersion_ = 0;
    uint64_t logOffset_ = 0;
    std::string deviceState_ = "running";
    // Cycles begun and those the device has settled after; the watcher
    // waits on cycleWake_ for the first to pass the second.
    uint64_t cyclesBegun_ = 0, cyclesSettled_ = 0;
    std::condition_variable cycleWake_;
    std::string cyclePublished_ = "idle";

    // The screen watcher's own: the frame buffer frames_ was last read
    // from whole (empty for the home screen), in which boot, what has
    // changed since that it has yet to read, and how many times in a row
    // the app was ahead of what SpringBoard had said.
    std::string framesSource_;
    int framesBoot_ = 0;
    FrameDamage framesOwed_;
    int framesBehind_ = 0;
    std::vector<uint8_t> pieces_;
    // The pages with a stream open, by ID, and their numbers.
    std::map<std::string, uint64_t> pages_;
    uint64_t pagesOpened_ = 0;
    // The page that draws in the panel ("" for a client that names none).
    std::optional<std::string> drawer_;
    std::string panelToolsStamp_ = "none";
    std::string panelTools_ = "none";
};

// 128 random bits as 32 hex digits.
std::string makeLiveToken();

} // namespace simdev
