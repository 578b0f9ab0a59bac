// The control requests a live session uses: the home button, touches for
// the front-most app, and a wait for the screen's next change.
//
//   home                   no app in front: the home screen shows.
//   touch PHASE X Y ...    stages of the screen's touch in points, PHASE
//                          one of began, moved, ended, cancelled; handed in
//                          order to the front-most app, which hit-tests them.
//                          At the home screen, a touch that begins and ends
//                          on an icon launches its app. SpringBoard's loop
//                          tracks while the touch is down.
//   panel-tool WORDS       a tool of the drawing panel (PanelTools.h), handed
//                          to the panel while it is in front; refused
//                          otherwise.
//   screen-wait N          answers "SEQUENCE<tab>FRONT<tab>APP<tab>DAMAGE"
//                          once the screen's sequence number is above N (at
//                          once when it already is, and at the latest after
//                          ScreenWaitLongest seconds with the number as it
//                          is), FRONT empty for the home screen. APP is the
//                          sequence of the front app's frame buffer the
//                          screen shows (0 for the home screen), DAMAGE
//                          where the screen changed after frame N
//                          (FrameDamage's text: "all" when SpringBoard no
//                          longer knows, or another picture took its place).
#include "SpringBoardServer.h"

#include "HostTimers.h"
#include "Message.h"
#include "PanelTools.h"
#include "TouchRequest.h"

#include <InkwispConstants.h>

#include <Foundation/NSLog.h>
#include <SpringBoard/SpringBoardHost_np.h>

#include <algorithm>
#include <cstdlib>

namespace simdev {

namespace {

constexpr double ScreenWaitLongest = 20;
// Waiters beyond this are answered at once, oldest first, so a client that
// keeps asking and leaving cannot pile them up.
constexpr size_t ScreenWaitersMost = 32;

// The screen frames whose damage is kept, for waiters that fell behind.
constexpr size_t ScreenFramesKept = 64;
} // namespace

void SpringBoardServer::homeCommand(const ControlServer::ReplyRef& reply)
{
    springboard::setFrontMostApplication(std::nullopt);
    noteScreen(false);
    reply->ok();
}

void SpringBoardServer::touchCommand(const std::vector<std::string>& request, const ControlServer::ReplyRef& reply)
{
    switch (checkTouchStages(std::vector<std::string>(request.begin() + 1, request.end()))) {
    case TouchCheck::Ok:
        break;
    case TouchCheck::TooMany:
        reply->error(touchTooManyError());
        return;
    case TouchCheck::Malformed:
        reply->error(request.size() < 4 || (request.size() - 1) % 3 != 0 ? "usage: touch PHASE X Y [PHASE X Y ...]"
                                                                         : touchMalformedError());
        return;
    }
    touchTracking_.follow(std::vector<std::string>(request.begin() + 1, request.end()));
    auto front = springboard::frontMostBundleIdentifier();
    auto app = front ? apps_.find(*front) : apps_.end();
    if (!front) {
        homeTouch(std::vector<std::string>(request.begin() + 1, request.end()));
        reply->ok("home screen");
        return;
    }
    if (app == apps_.end()) {
        reply->ok("home screen");
        return;
    }
    app->second.send(joinMessage(request));
    reply->ok(*front);
}

void SpringBoardServer::panelToolCommand(const std::vector<std::string>& request, const ControlServer::ReplyRef& reply)
{
    auto command = parsePanelCommand(std::vector<std::string>(request.begin() + 1, request.end()));
    if (!command) {
        reply->error(command.error().message);
        return;
    }
    auto front = springboard::frontMostBundleIdentifier();
    auto panel = front == std::string(inkwisppanelid) ? apps_.find(*front) : apps_.end();
    if (panel == apps_.end()) {
        reply->error("the drawing panel is not in front");
        return;
    }
    panel->second.send(joinMessage(request));
    reply->ok();
}

void SpringBoardServer::homeTouch(const std::vector<std::string>& stages)
{
    for (size_t i = 0; i + 2 < stages.size(); i += 3) {
        const std::string& phase = stages[i];
        auto icon = homeIconAt(screen_, homeIcons_.size(), std::strtod(stages[i + 1].c_str(), nullptr),
                               std::strtod(stages[i + 2].c_str(), nullptr));
        std::optional<std::string> on;
        if (icon)
            on = homeIcons_[*icon].bundleIdentifier;
        if (phase == "began") {
            homeTouchApp_ = on;
        } else if (phase == "cancelled" || (phase == "ended" && on != homeTouchApp_)) {
            homeTouchApp_.reset();
        } else if (phase == "ended" && homeTouchApp_) {
            std::string id = *homeTouchApp_;
            homeTouchApp_.reset();
            auto app = installedApp(id);
            CFExpected_np<> forward = app ? bringForward(*app) : CFFailure_np(std::string());
            if (!forward)
                NSLogText_np("home screen: cannot launch " + id
                             + (forward.error().message.empty() ? "" : ": " + forward.error().message));
            // The rest of the request went to the home screen, which the
            // app has now replaced.
            return;
        }
    }
}

std::string SpringBoardServer::screenState(uint64_t seen) const
{
    FrameDamage damage;
    uint64_t appSequence = 0;
    if (seen < screenSequence_) {
        // Every frame after `seen` must still be known.
        bool known = !screenFrames_.empty() && screenFrames_.front().sequence <= seen + 1;
        damage.all = !known;
        for (const ScreenFrame& frame : screenFrames_)
            if (frame.sequence > seen)
                damage.add(frame.damage);
    }
    if (!screenFrames_.empty())
        appSequence = screenFrames_.back().appSequence;
    return std::to_string(screenSequence_) + "\t" + springboard::frontMostBundleIdentifier().value_or("") + "\t"
        + std::to_string(appSequence) + "\t" + formatDamage(damage);
}

void SpringBoardServer::screenWaitCommand(const std::string& after, const ControlServer::ReplyRef& reply)
{
    char* end = nullptr;
    unsigned long long seen = std::strtoull(after.c_str(), &end, 10);
    if (after.empty() || end != after.c_str() + after.size()) {
        reply->error("usage: screen-wait SEQUENCE");
        return;
    }
    if (screenSequence_ > seen) {
        reply->ok(screenState(seen));
        return;
    }
    std::erase_if(screenWaiters_, [](const ScreenWaiter& w) { return w.reply->answered(); });
    if (screenWaiters_.size() >= ScreenWaitersMost) {
        screenWaiters_.front().reply->ok(screenState(screenWaiters_.front().seen));
        screenWaiters_.erase(screenWaiters_.begin());
    }
    screenWaiters_.push_back({ reply, seen });
    addHostTimer(ScreenWaitLongest, [this, reply, seen] {
        if (!reply->answered())
            reply->ok(screenState(seen));
    });
}

void SpringBoardServer::noteScreen(bool frameOfFront, uint64_t appSequence, const FrameDamage& damage)
{
    auto front = springboard::frontMostBundleIdentifier();
    if (!frameOfFront && front == shownFront_)
        return;
    if (front != shownFront_)
        touchTracking_.cancel();
    shownFront_ = front;
    // What the screen shows now: the front app's buffer once it has one,
    // else the home screen. Only a frame of the buffer shown before changes
    // just what it says.
    auto app = front ? apps_.find(*front) : apps_.end();
    std::optional<std::string> buffer;
    if (app != apps_.end() && app->second.framed)
        buffer = front;
    bool sameBuffer = frameOfFront && buffer && buffer == shownBuffer_;
    shownBuffer_ = buffer;
    advanceScreen(buffer ? appSequence : 0, sameBuffer ? damage : FrameDamage::whole());
}

void SpringBoardServer::advanceScreen(uint64_t appSequence, const FrameDamage& damage)
{
    ++screenSequence_;
    screenFrames_.push_back({ screenSequence_, appSequence, damage });
    while (screenFrames_.size() > ScreenFramesKept)
        screenFrames_.pop_front();
    std::vector<ScreenWaiter> waiters;
    waiters.swap(screenWaiters_);
    for (auto& waiter : waiters)
        if (!waiter.reply->answered())
            waiter.reply->ok(screenState(waiter.seen));
}

} // namespace simdev
