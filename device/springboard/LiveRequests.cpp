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
//   screen-wait N          answers "SEQUENCE<tab>FRONT" once the screen's
//                          sequence number is above N (at once when it
//                          already is, and at the latest after
//                          ScreenWaitLongest seconds with the number as it
//                          is), FRONT empty for the home screen.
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

// What a screen waiter is answered: "SEQUENCE<tab>FRONT".
std::string screenState(uint64_t sequence)
{
    return std::to_string(sequence) + "\t" + springboard::frontMostBundleIdentifier().value_or("");
}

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

void SpringBoardServer::screenWaitCommand(const std::string& after, const ControlServer::ReplyRef& reply)
{
    char* end = nullptr;
    unsigned long long seen = std::strtoull(after.c_str(), &end, 10);
    if (after.empty() || end != after.c_str() + after.size()) {
        reply->error("usage: screen-wait SEQUENCE");
        return;
    }
    auto answer = [this](const ControlServer::ReplyRef& r) { r->ok(screenState(screenSequence_)); };
    if (screenSequence_ > seen) {
        answer(reply);
        return;
    }
    screenWaiters_.erase(std::remove_if(screenWaiters_.begin(), screenWaiters_.end(),
                                        [](const ControlServer::ReplyRef& r) { return r->answered(); }),
                         screenWaiters_.end());
    if (screenWaiters_.size() >= ScreenWaitersMost) {
        answer(screenWaiters_.front());
        screenWaiters_.erase(screenWaiters_.begin());
    }
    screenWaiters_.push_back(reply);
    addHostTimer(ScreenWaitLongest, [reply, answer] { answer(reply); });
}

void SpringBoardServer::noteScreen(bool frameOfFront)
{
    auto front = springboard::frontMostBundleIdentifier();
    if (!frameOfFront && front == shownFront_)
        return;
    if (front != shownFront_)
        touchTracking_.cancel();
    shownFront_ = front;
    ++screenSequence_;
    std::vector<ControlServer::ReplyRef> waiters;
    waiters.swap(screenWaiters_);
    for (auto& waiter : waiters)
        waiter->ok(screenState(screenSequence_));
}

} // namespace simdev
