// SpringBoardServer: the home screen's side of the device. It knows the
// installed apps (the bundles in Applications/, each description read once
// per change, see AppCatalog), runs each launched app as
// a child process, keeps the platform's front-most app up to date, routes
// opened URLs to the app that declares their scheme, delivers action events
// and answers inkwisp-device over the control socket.
//
// A settle asks every app to finish its turn and commit its screen, and
// answers with what still keeps the device busy, one line each: an app
// still launching, one that did not answer in time, a process with delayed
// calls to come (host timers of the device's own do not count). Nothing,
// when the device is quiet as far as SpringBoard can tell; the command adds
// the notify center's own settle.
//
// An app that has finished while in front may ask to leave it ("resign N",
// N the URLs it has received): the home screen shows, as after Home, unless
// another app is in front by then or a newer URL is on its way to the app.
//
// The home screen shows the installed apps (see HomeScreen); it is drawn
// again whenever the apps change, and kept as the frame file homeFrame().
//
// Invariants: every entry of `apps_` is a live child (a dead one is removed
// as soon as its channel closes); the front-most app, when there is one, is
// installed; a launch or settle request is answered exactly once.
#pragma once

#include "ActivatorBridge.h"
#include "AppCatalog.h"
#include "AppInfo.h"
#include "AppProcess.h"
#include "ControlServer.h"
#include "DeviceLayout.h"
#include "FrameBuffer.h"
#include "FrameDamage.h"
#include "HomeScreen.h"
#include "ScreenConfig.h"
#include "TouchTracking.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class UIImage;

namespace simdev {

class SpringBoardServer {
public:
    SpringBoardServer(DeviceLayout layout, ScreenConfig screen, std::string hostFolder);

    ActivatorBridge& activator() { return activator_; }

    // Listens on the control socket.
    CFExpected_np<> start();
    // Ends every app and stops listening.
    void shutdown();

    // Where the home screen's frame is kept.
    std::string homeFrame() const { return layout_.screensDir() + "/home.frame"; }

    // UIApplication's opener in SpringBoard: launches (if needed) and
    // brings forward the app whose Info.plist declares the URL's scheme,
    // then hands it the URL and the identifier of the app that opened it
    // (SpringBoard's own for the home screen). The panel's scheme goes to
    // the panel whatever other apps declare. False when no installed app
    // declares it.
    bool openURL(const std::string& scheme, const std::string& urlText, const std::string& sourceApplication);
    // What the platform's activation asks for: the app is now front-most.
    void applicationActivated(const std::string& bundleIdentifier);
    // The screen as shown: the front-most app's last committed frame, or
    // the home screen when no app is in front or the one in front has
    // committed none yet. Owned by the caller; nil, with a log line, when
    // the front app's frame cannot be read.
    UIImage* createScreenImage() const;

private:
    void handle(const std::vector<std::string>& request, const ControlServer::ReplyRef& reply);
    void launchCommand(const std::string& bundleIdentifier, const ControlServer::ReplyRef& reply);
    // Stages of a touch at the home screen: a tap on an icon launches its app.
    void homeTouch(const std::vector<std::string>& stages);
    void settleCommand(double timeoutSeconds, const ControlServer::ReplyRef& reply);
    void openURLCommand(const std::string& text, const ControlServer::ReplyRef& reply);
    void killCommand(const std::string& bundleIdentifier, const ControlServer::ReplyRef& reply);
    void fireCommand(const std::vector<std::string>& request, const ControlServer::ReplyRef& reply);
    // The requests of a live session (LiveRequests.cpp).
    void homeCommand(const ControlServer::ReplyRef& reply);
    void touchCommand(const std::vector<std::string>& request, const ControlServer::ReplyRef& reply);
    void panelToolCommand(const std::vector<std::string>& request, const ControlServer::ReplyRef& reply);
    void screenWaitCommand(const std::string& after, const ControlServer::ReplyRef& reply);
    // Called when the screen may show something new: a frame of the
    // front-most app (`frameOfFront`, its buffer's `appSequence` and what it
    // changed) or another app in front. Moves the screen's sequence number
    // on and answers the screen waiters.
    void noteScreen(bool frameOfFront, uint64_t appSequence = 0, const FrameDamage& damage = FrameDamage::whole());
    // A new screen frame that changed `damage`; answers the waiters.
    void advanceScreen(uint64_t appSequence, const FrameDamage& damage);
    // "SEQUENCE<tab>FRONT<tab>APP-SEQUENCE<tab>DAMAGE" for a waiter that
    // saw frame `seen` (LiveRequests.cpp).
    std::string screenState(uint64_t seen) const;

    // The installed apps as the catalog has them now.
    std::vector<AppInfo> installedApps();
    std::optional<AppInfo> installedApp(const std::string& bundleIdentifier);
    // Tells the platform's classes about the installed apps.
    void publishApplications(const std::vector<AppInfo>& apps) const;
    // Makes the app front-most and starts it when it is not running.
    CFExpected_np<> bringForward(const AppInfo& app);
    CFExpected_np<> ensureRunning(const AppInfo& app);
    void onChannel(const std::string& bundleIdentifier);
    void onMessage(AppProcess& app, const std::vector<std::string>& message);
    void appGone(const std::string& bundleIdentifier);
    // Answers the settle once every app answered, or at once when
    // `timedOut`.
    void finishSettle(uint64_t token, bool timedOut = false);
    // Draws the home screen again when the apps shown on it changed.
    void updateHomeScreen(const std::vector<AppInfo>& apps);

    DeviceLayout layout_;
    ScreenConfig screen_;
    std::string hostFolder_;
    ActivatorBridge activator_;
    AppCatalog catalog_;
    ControlServer control_;
    std::map<std::string, AppProcess> apps_;
    std::multimap<std::string, ControlServer::ReplyRef> launchWaiters_;
    struct Settle {
        std::set<std::string> waitingFor;
        // Delayed calls to come, as each app answered.
        std::map<std::string, size_t> delayedCalls;
        // SpringBoard's own delayed calls and work for apps when the settle
        // began: work sent after a ping may reach an app after its answer.
        size_t delayedAtStart = 0;
        uint64_t workAtStart = 0;
        ControlServer::ReplyRef reply;
    };
    std::map<uint64_t, Settle> settles_;
    uint64_t nextSettleToken_ = 1;
    // The screen's sequence number: one more for every frame the front-most
    // app commits and every change of the app in front.
    uint64_t screenSequence_ = 1;
    std::optional<std::string> shownFront_;
    // The app whose frame buffer the screen shows, none for the home screen.
    std::optional<std::string> shownBuffer_;
    // The newest screen frames: what each changed, and the front app's
    // buffer sequence it shows.
    struct ScreenFrame {
        uint64_t sequence = 0;
        uint64_t appSequence = 0;
        FrameDamage damage;
    };
    std::deque<ScreenFrame> screenFrames_;
    struct ScreenWaiter {
        ControlServer::ReplyRef reply;
        uint64_t seen = 0;
    };
    std::vector<ScreenWaiter> screenWaiters_;
    // The main loop tracks while a touch is down; a change of the app in
    // front cancels the touch.
    TouchTracking touchTracking_;
    bool stopping_ = false;
    // Counts what SpringBoard starts in apps: launches and URLs.
    uint64_t workSent_ = 0;
    std::vector<HomeIcon> homeIcons_;
    // The home-screen icon the touch down now began on: its app launches
    // when the touch ends on that icon.
    std::optional<std::string> homeTouchApp_;
    Bitmap home_;
    // The home screen's frame buffer, named at homeFrame().
    FrameBufferWriter homeBuffer_;
    // The front app's frame buffer, kept attached between captures.
    mutable std::unique_ptr<FrameBufferReader> screenReader_;
    // What the last openURL did: the app that took the URL, or why none.
    std::string lastURLHandler_;
    std::string lastURLError_;
};

} // namespace simdev
