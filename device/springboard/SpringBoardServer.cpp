/*
 * Runs the device: control requests come in through handle, and each app's messages through
 * onChannel and onMessage. apps_ holds one process per bundle identifier; bringForward puts an app
 * in front and has ensureRunning start it if needed, and appGone clears up after one that ended.
 * Whatever changes the front app calls noteScreen afterwards, which wakes clients waiting for the
 * screen. Launch, settle and screen-wait requests may be answered later, so their replies wait in
 * launchWaiters_, settles_ and screenWaiters_ until a message, an exit, a timer or shutdown
 * answers them.
 */
#include "SpringBoardServer.h"

#include "Bitmap.h"
#include "Files.h"
#include "FrameBuffer.h"
#include "HostTimers.h"
#include "Message.h"

#include <InkwispConstants.h>

#include <CoreFoundation/CFHost_np.h>
#include <Foundation/NSLog.h>
#include <Foundation/NSURL.h>
#include <SpringBoard/SpringBoardHost_np.h>
#include <UIKit/UIApplication.h>
#include <UIKit/UIImage.h>

#include <algorithm>
#include <cerrno>

#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

namespace simdev {

namespace {

// How long a launch or settle may take before its request is answered with
// an error; generous, as sanitizer builds start slowly.
constexpr double RequestTimeout = 60;

} // namespace

// catalog_ reads the member layout_, as the parameter has been moved from by then; layout_
// therefore has to be declared before it. Socket requests reach the handler once start has opened
// the socket.
SpringBoardServer::SpringBoardServer(DeviceLayout layout, ScreenConfig screen, std::string hostFolder)
    : layout_(std::move(layout)),
      screen_(screen),
      hostFolder_(std::move(hostFolder)),
      catalog_(layout_.applicationsDir()),
      control_([this](const std::vector<std::string>& request, const ControlServer::ReplyRef& reply) {
          handle(request, reply);
      })
{
}

CFExpected_np<> SpringBoardServer::start()
{
    if (CFExpected_np<> made = makeFolders(layout_.screensDir()); !made)
        return made;
    // An iconless picture to begin with; installedApps draws the real one and writes its file. The
    // socket opens last, so the first request finds the application table filled.
    home_ = renderHomeScreen(screen_, {});
    publishApplications(installedApps());
    return control_.start(layout_.controlSocket());
}

void SpringBoardServer::shutdown()
{
    // Set first, so that ensureRunning starts nothing from here on. Each stop may block for two
    // seconds, so three apps that do not quit take about six.
    stopping_ = true;
    for (auto& [id, app] : apps_) {
        cf::RunLoop::main().removeFd(app.channel);
        app.stop(2.0);
        unlink(layout_.screenFile(id).c_str());
    }
    apps_.clear();
    for (auto& [id, reply] : launchWaiters_)
        reply->error("the device is shutting down");
    launchWaiters_.clear();
    for (auto& [token, settle] : settles_)
        settle.reply->error("the device is shutting down");
    settles_.clear();
    for (auto& waiter : screenWaiters_)
        waiter.reply->error("the device is shutting down");
    screenWaiters_.clear();
    control_.stop();
}

// Asks the catalog anew on each call and redraws the home screen when its icons changed, so it can
// be called for that effect alone. It does not publish the table; callers that go on to set the
// front app do that too.
std::vector<AppInfo> SpringBoardServer::installedApps()
{
    std::vector<std::string> refused;
    std::vector<AppInfo> apps = catalog_.refresh(&refused);
    for (const std::string& why : refused)
        NSLogText_np("not an app: " + why);
    updateHomeScreen(apps);
    return apps;
}

void SpringBoardServer::updateHomeScreen(const std::vector<AppInfo>& apps)
{
    std::vector<HomeIcon> icons = homeIconsOf(apps);
    // With the same icons and the file in place nothing is drawn, so clients waiting for the
    // screen are not woken by a scan that found no change.
    if (icons == homeIcons_ && isFile(homeFrame()))
        return;
    homeIcons_ = std::move(icons);
    home_ = renderHomeScreen(screen_, homeIcons_);
    CFExpected_np<> kept
        = homeBuffer_.isOpen() ? CFExpected_np<>() : homeBuffer_.open(homeFrame(), home_.width, home_.height);
    if (kept)
        kept = homeBuffer_.commit(home_.rgba.data(), { FrameRect { 0, 0, home_.width, home_.height } });
    if (!kept)
        NSLogText_np("cannot keep the home screen: " + kept.error().message);
    // The home screen drawn again is a new frame when it is what shows.
    else if (!shownBuffer_)
        advanceScreen(0, FrameDamage::whole());
}

// Publishes the table as well, because setFrontMostApplication can refuse an identifier;
// launchCommand relies on this before it calls bringForward.
std::optional<AppInfo> SpringBoardServer::installedApp(const std::string& bundleIdentifier)
{
    auto apps = installedApps();
    publishApplications(apps);
    for (AppInfo& app : apps)
        if (app.bundleIdentifier == bundleIdentifier)
            return std::move(app);
    return std::nullopt;
}

void SpringBoardServer::publishApplications(const std::vector<AppInfo>& apps) const
{
    std::vector<springboard::Application> table;
    for (const AppInfo& app : apps)
        table.push_back({ app.bundleIdentifier, app.label() });
    // Running apps stay known even when their bundle was removed meanwhile.
    for (const auto& running : apps_) {
        const std::string& id = running.first;
        if (std::none_of(table.begin(), table.end(), [&](auto& a) { return a.bundleIdentifier == id; }))
            table.push_back({ id, id });
    }
    springboard::setApplications(table);
}

void SpringBoardServer::handle(const std::vector<std::string>& request, const ControlServer::ReplyRef& reply)
{
    const std::string& command = request[0];
    auto argument = [&](size_t i) { return i < request.size() ? request[i] : std::string(); };
    if (command == "ping") {
        reply->ok(std::to_string(getpid()));
    } else if (command == "launch") {
        launchCommand(argument(1), reply);
    } else if (command == "front") {
        reply->ok(springboard::frontMostBundleIdentifier().value_or(""));
    } else if (command == "screen") {
        // The file of the frame now shown: the front app's, else the home
        // screen's, drawn for the apps installed now.
        auto front = springboard::frontMostBundleIdentifier();
        if (!front)
            installedApps();
        std::string path = front ? layout_.screenFile(*front) : homeFrame();
        reply->ok(isFile(path) ? path : std::string());
    } else if (command == "openurl") {
        openURLCommand(argument(1), reply);
    } else if (command == "fire") {
        fireCommand(request, reply);
    } else if (command == "settle") {
        // A missing, negative or non-numeric value gives 60 seconds, and so does anything from 60
        // up: `5` waits 5, `90` waits 60.
        double timeout = std::strtod(argument(1).c_str(), nullptr);
        settleCommand(timeout > 0 && timeout < RequestTimeout ? timeout : RequestTimeout, reply);
    } else if (command == "home") {
        homeCommand(reply);
    } else if (command == "touch") {
        touchCommand(request, reply);
    } else if (command == "panel-tool") {
        panelToolCommand(request, reply);
    } else if (command == "screen-wait") {
        screenWaitCommand(argument(1), reply);
    } else if (command == "kill") {
        killCommand(argument(1), reply);
    } else if (command == "running") {
        std::string text;
        for (const auto& [id, app] : apps_)
            text += id + "\t" + std::to_string(app.pid) + "\n";
        reply->ok(text);
    } else if (command == "shutdown") {
        NSLogText_np("shutting down");
        // Answered first, since stopping the apps can take seconds and the client would wait
        // through them.
        reply->ok();
        shutdown();
        cf::RunLoop::main().stop();
    } else {
        reply->error("unknown request '" + command + "'");
    }
}

void SpringBoardServer::launchCommand(const std::string& bundleIdentifier, const ControlServer::ReplyRef& reply)
{
    auto app = installedApp(bundleIdentifier);
    if (!app) {
        reply->error("no installed app has the bundle identifier '" + bundleIdentifier + "'");
        return;
    }
    if (CFExpected_np<> forward = bringForward(*app); !forward) {
        reply->error(forward.error().message);
        return;
    }
    auto running = apps_.find(bundleIdentifier);
    // An app already up needs no wait; one still starting is answered from onMessage when it says
    // ready, or from appGone when it exits.
    if (running != apps_.end() && running->second.ready) {
        reply->ok();
        return;
    }
    // Several launches of one app may wait at once, each under the same key. The timer also holds
    // the reply, and its error does nothing if the reply was answered before.
    launchWaiters_.emplace(bundleIdentifier, reply);
    addHostTimer(RequestTimeout,
                 [reply, bundleIdentifier] { reply->error("'" + bundleIdentifier + "' did not start in time"); });
}

void SpringBoardServer::fireCommand(const std::vector<std::string>& request, const ControlServer::ReplyRef& reply)
{
    std::string mode = request.size() > 1 ? request[1] : "receive";
    ActivatorBridge::Kind kind;
    if (mode == "receive")
        kind = ActivatorBridge::Kind::Receive;
    else if (mode == "abort")
        kind = ActivatorBridge::Kind::Abort;
    else if (mode == "deactivate")
        kind = ActivatorBridge::Kind::Deactivate;
    else if (mode == "other-handled")
        kind = ActivatorBridge::Kind::OtherListenerHandled;
    else {
        reply->error("unknown event kind '" + mode + "'");
        return;
    }
    // What the trigger did is told by what it left behind: a start arms
    // the hide wait, a delayed call; a refusal arms nothing.
    auto front = springboard::frontMostBundleIdentifier();
    // Taken before the event, like the front app, as the action may change both. One pending call
    // before and two after reads as started; one and one does not.
    size_t delayedBefore = delayedCallsPending();
    ActivatorBridge::Outcome outcome = activator_.fire(inkwispactivator, kind);
    bool started = delayedCallsPending() > delayedBefore;
    std::string said;
    switch (outcome) {
    case ActivatorBridge::Outcome::NoLibrary:
        NSLogText_np(std::string("fire: no action library on this device; nobody listens for ") + inkwispactivator);
        said = "not handled: no action library on this device";
        break;
    case ActivatorBridge::Outcome::NoListener:
        NSLogText_np(std::string("fire: nobody listens for ") + inkwispactivator);
        said = "not handled: nobody listens for the action";
        break;
    case ActivatorBridge::Outcome::NotAnswered:
    case ActivatorBridge::Outcome::Unhandled:
        said = "not handled";
        break;
    case ActivatorBridge::Outcome::Handled:
        if (started)
            said = "handled: started";
        else if (!front)
            said = "handled: no app in front: nothing to draw on";
        else if (*front == inkwisppanelid)
            said = "handled: the panel is in front";
        else
            said = "handled: nothing started";
        break;
    }
    // The second line names the app a started cycle draws for.
    reply->ok(said + "\n" + (started && front ? *front : std::string()));
}

// Asks whether the device has come to rest. Each app in apps_ gets a ping with the token; one that
// is still starting has it queued by send, so its pong comes only after it is ready. The answer is
// empty when nothing is busy, else one line per cause.
void SpringBoardServer::settleCommand(double timeoutSeconds, const ControlServer::ReplyRef& reply)
{
    uint64_t token = nextSettleToken_++;
    Settle& settle = settles_[token];
    settle.reply = reply;
    settle.delayedAtStart = delayedCallsPending();
    settle.workAtStart = workSent_;
    for (auto& [id, app] : apps_) {
        settle.waitingFor.insert(id);
        app.send(joinMessage({ "ping", std::to_string(token) }));
    }
    // With no apps running there is no pong to wait for, and this call answers at once.
    finishSettle(token);
    addHostTimer(timeoutSeconds, [this, token] { finishSettle(token, true); });
}

void SpringBoardServer::finishSettle(uint64_t token, bool timedOut)
{
    auto it = settles_.find(token);
    if (it == settles_.end() || (!it->second.waitingFor.empty() && !timedOut))
        return;
    const Settle& settle = it->second;
    std::string busy;
    // Names are left here only after a timeout. An app that is not ready is skipped, as the next
    // loop lists it as launching.
    for (const std::string& id : settle.waitingFor)
        if (apps_.count(id) && apps_[id].ready)
            busy += id + " does not answer\n";
    for (const auto& [id, app] : apps_)
        if (!app.ready)
            busy += "launching " + id + "\n";
    auto delayed = [&](const std::string& who, size_t count) {
        if (count > 0)
            busy += who + ": " + std::to_string(count) + (count == 1 ? " delayed call" : " delayed calls")
                + " to come\n";
    };
    // The larger of the two counts, so a call that ran during the settle still shows: two at the
    // start and none now are reported as two.
    delayed(SpringBoardBundleIdentifier, std::max(settle.delayedAtStart, delayedCallsPending()));
    if (workSent_ != settle.workAtStart)
        busy += std::string(SpringBoardBundleIdentifier) + ": started an app or sent one a URL meanwhile\n";
    for (const auto& [id, count] : settle.delayedCalls)
        if (apps_.count(id))
            delayed(id, count);
    it->second.reply->ok(busy);
    settles_.erase(it);
}

void SpringBoardServer::openURLCommand(const std::string& text, const ControlServer::ReplyRef& reply)
{
    AutoreleaseScope scope;
    NSURL* url = isMessageSafe(text) ? NSURL::URLWithString(NSString::stringWithStdString(text)) : nullptr;
    if (!url || !url->scheme() || url->scheme()->str().empty()) {
        reply->error("'" + text + "' is not a URL with a scheme");
        return;
    }
    // Through the router the action's own open goes through, so the app is
    // told SpringBoard opened it.
    lastURLHandler_.clear();
    // openURL below reports through lastURLHandler_ and lastURLError_, as the call through
    // UIApplication only says yes or no. The error is preset to the no-handler case and
    // overwritten there when the app was found but could not be started.
    lastURLError_ = "no installed app handles URLs of the scheme '" + url->scheme()->str() + "'";
    if (UIApplication::sharedApplication()->openURL(url) && !lastURLHandler_.empty())
        reply->ok(lastURLHandler_);
    else
        reply->error(lastURLError_);
}

void SpringBoardServer::killCommand(const std::string& bundleIdentifier, const ControlServer::ReplyRef& reply)
{
    auto it = apps_.find(bundleIdentifier);
    if (it == apps_.end()) {
        if (installedApp(bundleIdentifier))
            reply->error("'" + bundleIdentifier + "' is not running");
        else
            reply->error("no installed app has the bundle identifier '" + bundleIdentifier + "'");
        return;
    }
    // With the channel unwatched, onChannel will not notice the exit, so appGone has to be called
    // here.
    cf::RunLoop::main().removeFd(it->second.channel);
    it->second.killNow();
    appGone(bundleIdentifier);
    reply->ok();
}

CFExpected_np<> SpringBoardServer::bringForward(const AppInfo& app)
{
    if (!springboard::setFrontMostApplication(app.bundleIdentifier))
        return CFFailure_np("SpringBoard does not know '" + app.bundleIdentifier + "'");
    noteScreen(false);
    return ensureRunning(app);
}

CFExpected_np<> SpringBoardServer::ensureRunning(const AppInfo& app)
{
    // An app still starting counts as running, so a second launch or URL does not spawn it twice.
    if (apps_.count(app.bundleIdentifier))
        return {};
    if (stopping_)
        return CFFailure_np("the device is shutting down");
    std::string host = app.bundleIdentifier == inkwisppanelid ? "panel-host" : "app-host";
    CFExpected_np<AppProcess> spawned
        = AppProcess::spawn(app.bundleIdentifier, hostFolder_ + "/" + host,
                            { "--root", layout_.root, "--bundle", app.bundlePath }, layout_.hostOutput());
    // A failed socket pair or fork ends up here. A host program that cannot be executed exits with
    // 127 instead, which closes the channel and is noticed by onChannel.
    if (!spawned)
        return CFFailure_np(spawned.error());
    AppProcess& process = *spawned;
    NSLogText_np("launched " + app.bundleIdentifier + " (pid " + std::to_string(process.pid) + ")");
    ++workSent_;
    std::string id = app.bundleIdentifier;
    int channel = process.channel;
    apps_.emplace(id, std::move(process));
    cf::RunLoop::main().addFd(channel, [this, id] { onChannel(id); });
    return {};
}

// Takes the app to be in front already, so it just makes sure of a process, and puts the home
// screen in front if there can be none.
void SpringBoardServer::applicationActivated(const std::string& bundleIdentifier)
{
    auto app = installedApp(bundleIdentifier);
    std::string error;
    if (!app) {
        error = "not installed";
    } else if (CFExpected_np<> running = ensureRunning(*app); !running) {
        error = running.error().message.empty() ? "it does not start" : running.error().message;
    }
    if (!error.empty()) {
        // The app in front is always one that is there: an app removed
        // since it was looked up (an uninstall during its cycle) leaves the
        // home screen in front.
        NSLogText_np("cannot activate '" + bundleIdentifier + "': " + error + "; the home screen shows");
        springboard::setFrontMostApplication(std::nullopt);
    }
    noteScreen(false);
}

// Routes a URL to its app and brings that app forward. True means the URL was sent, or queued for
// an app that is still starting, not that the app has opened it.
bool SpringBoardServer::openURL(const std::string& scheme, const std::string& urlText,
                                const std::string& sourceApplication)
{
    if (!isMessageSafe(urlText))
        return false;
    auto apps = installedApps();
    publishApplications(apps);
    // The panel's scheme is the panel's alone: an app that declares it too
    // (planted past install, which refuses it) never receives its URLs.
    bool panelScheme = strcasecmp(scheme.c_str(), inkwisppanelscheme) == 0;
    // When several apps declare the scheme, the first in the catalog's order gets it.
    auto handler = std::find_if(apps.begin(), apps.end(), [&](const AppInfo& a) {
        return panelScheme ? a.bundleIdentifier == inkwisppanelid : a.handlesScheme(scheme);
    });
    if (handler == apps.end()) {
        NSLogText_np("no app handles URLs of the scheme '" + scheme + "'");
        return false;
    }
    if (CFExpected_np<> forward = bringForward(*handler); !forward) {
        NSLogText_np("cannot open " + handler->bundleIdentifier + ": " + forward.error().message);
        lastURLError_ = "cannot open " + handler->bundleIdentifier + ": " + forward.error().message;
        return false;
    }
    auto running = apps_.find(handler->bundleIdentifier);
    if (running == apps_.end())
        return false;
    running->second.send(joinMessage({ "url", urlText, sourceApplication }));
    // Compared with the count in a later `resign`, so it grows with every URL message, queued ones
    // included.
    ++running->second.urlsSent;
    ++workSent_;
    lastURLHandler_ = handler->bundleIdentifier;
    return true;
}

void SpringBoardServer::onChannel(const std::string& bundleIdentifier)
{
    auto it = apps_.find(bundleIdentifier);
    if (it == apps_.end())
        return;
    // Reads until an empty packet says that nothing more is waiting. No packet at all is taken as
    // the end of the app: the process is reaped, and appGone erases the entry `it` points to, so
    // the loop must end there.
    for (;;) {
        auto packet = receivePacket(it->second.channel);
        if (!packet) {
            cf::RunLoop::main().removeFd(it->second.channel);
            it->second.stop(1.0);
            appGone(bundleIdentifier);
            return;
        }
        if (packet->empty())
            return;
        onMessage(it->second, splitMessage(*packet));
    }
}

void SpringBoardServer::onMessage(AppProcess& app, const std::vector<std::string>& message)
{
    const std::string& kind = message[0];
    if (kind == "ready") {
        // Set before the queue is sent, or send would only queue the messages again; the swap
        // keeps the loop off the list that send appends to.
        app.ready = true;
        std::vector<std::string> outbox;
        outbox.swap(app.outbox);
        for (const std::string& m : outbox)
            app.send(m);
        auto [begin, end] = launchWaiters_.equal_range(app.bundleIdentifier);
        for (auto it = begin; it != end; ++it)
            it->second->ok();
        launchWaiters_.erase(begin, end);
    } else if (kind == "pong" && message.size() > 1) {
        uint64_t token = std::strtoull(message[1].c_str(), nullptr, 10);
        auto it = settles_.find(token);
        if (it != settles_.end()) {
            it->second.waitingFor.erase(app.bundleIdentifier);
            if (message.size() > 2)
                it->second.delayedCalls[app.bundleIdentifier] = std::strtoull(message[2].c_str(), nullptr, 10);
            finishSettle(token);
        }
    } else if (kind == "openurl" && message.size() > 2) {
        // The source is taken from the table entry and not from the message, so it is the app at
        // the other end of this channel.
        openURL(message[1], message[2], app.bundleIdentifier);
    } else if (kind == "frame") {
        app.framed = true;
        // An app that says nothing of what changed changed everything.
        uint64_t appSequence = message.size() > 1 ? std::strtoull(message[1].c_str(), nullptr, 10) : 0;
        auto damage = message.size() > 2 ? parseDamage(message[2]) : std::nullopt;
        // A frame of an app behind the front one passes false, and noteScreen then returns if the
        // front is unchanged. A `frame` with no further words counts as sequence 0 with the whole
        // screen changed.
        noteScreen(springboard::frontMostBundleIdentifier() == app.bundleIdentifier, appSequence,
                   damage.value_or(FrameDamage::whole()));
    } else if (kind == "resign" && message.size() > 1) {
        // An app that has finished while in front leaves it, as a person
        // pressing Home would; not when it has since been sent another URL
        // that may bring it forward again.
        bool current = std::strtoull(message[1].c_str(), nullptr, 10) == app.urlsSent;
        // If two URLs were sent and the app says it has received one, 1 is not 2 and the request
        // is dropped.
        if (current && springboard::frontMostBundleIdentifier() == app.bundleIdentifier) {
            NSLogText_np(app.bundleIdentifier + " has finished in front; the home screen shows");
            springboard::setFrontMostApplication(std::nullopt);
            noteScreen(false);
        }
    }
}

// Common end of an app, whether killed or exited by itself; the caller has already reaped it and
// unwatched its channel. The entry is erased before noteScreen and finishSettle run, as both look
// in apps_.
void SpringBoardServer::appGone(const std::string& bundleIdentifier)
{
    apps_.erase(bundleIdentifier);
    unlink(layout_.screenFile(bundleIdentifier).c_str());
    // Its frames go once nobody has them attached.
    if (screenReader_ && screenReader_->path() == layout_.screenFile(bundleIdentifier))
        screenReader_.reset();
    if (stopping_)
        return;
    NSLogText_np("app " + bundleIdentifier + " exited");
    if (springboard::frontMostBundleIdentifier() == bundleIdentifier)
        springboard::setFrontMostApplication(std::nullopt);
    noteScreen(false);
    auto [begin, end] = launchWaiters_.equal_range(bundleIdentifier);
    for (auto it = begin; it != end; ++it)
        it->second->error("'" + bundleIdentifier + "' exited while starting");
    launchWaiters_.erase(begin, end);
    // Tokens are collected first because finishSettle erases from settles_, which must not happen
    // while looping over it.
    std::vector<uint64_t> tokens;
    for (auto& [token, settle] : settles_)
        if (settle.waitingFor.erase(bundleIdentifier))
            tokens.push_back(token);
    for (uint64_t token : tokens)
        finishSettle(token);
}

// Returns a picture of what the screen shows, retained for the caller, who has to release it;
// nullptr when the front app's frame cannot be read. The reader is kept between calls while the
// path and size stay the same.
UIImage* SpringBoardServer::createScreenImage() const
{
    auto front = springboard::frontMostBundleIdentifier();
    auto app = front ? apps_.find(*front) : apps_.end();
    uint32_t width = screen_.pixelWidth(), height = screen_.pixelHeight();
    // Starting out as `no such file` lets the case of no front app pass the check below and end in
    // the home picture.
    CFExpected_np<uint64_t> read = CFFailure_np(CFError_np::system(ENOENT, "no app in front"));
    CGImage* pixels = nullptr;
    if (front) {
        std::string path = layout_.screenFile(*front);
        if (!screenReader_ || screenReader_->path() != path || screenReader_->width() != width
            || screenReader_->height() != height)
            screenReader_ = std::make_unique<FrameBufferReader>(path, width, height);
        // Copied once, straight into the image: every alpha is 255, so the
        // pixels are premultiplied as they stand.
        read = CFFailure_np(CFError_np::system(ENOMEM, "no memory for its picture"));
        // If no image can be made and the callback does not run, the memory error set above stays
        // in `read`.
        pixels = CGImage::createFilledBy_np(width, height, true, [&](uint8_t* into) {
            read = screenReader_->readInto(into);
            return read.has_value();
        });
    }
    // Before an app's first frame the home screen is still what is shown;
    // a frame that cannot be read gives no picture rather than another one.
    if (!read && !(read.error().noSuchFile() && (app == apps_.end() || !app->second.framed))) {
        // Reached, for example, when an app has announced a frame but its file is missing; without
        // an announced frame the home picture is used.
        NSLogText_np("cannot read the screen of " + front.value_or("the app in front") + ": " + read.error().message);
        return nullptr;
    }
    UIImage* image = nullptr;
    if (pixels) {
        image = UIImage::imageWithCGImage_scale(pixels, screen_.scale);
        pixels->release();
    } else {
        image = UIImage::imageWithPixels_np(home_.width, home_.height, home_.premultiplied(), screen_.scale);
    }
    if (image)
        objc_retain(reinterpret_cast<id>(image));
    return image;
}

} // namespace simdev
