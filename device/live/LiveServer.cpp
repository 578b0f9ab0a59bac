#include "LiveServer.h"

#include "AppInfo.h"
#include "BoundedServer.h"
#include "LivePage.h"
#include "PanelTools.h"
#include "TouchRequest.h"

#include <InkwispConstants.h>

#include <CoreFoundation/CFFile_np.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <sstream>

namespace simdev {

namespace {

// Streams of the push channel at once; a page holds one.
constexpr int StreamsMost = 8;
// Workers: every stream holds one, and each other request (or a client
// slow to send one) holds one until it is answered (or its time is up).
constexpr int WorkersMost = 64;
// A stream with nothing to say sends a comment this often, so a page that
// went away is noticed.
constexpr int HeartbeatMs = 10000;
// The largest request body: a touch request of TouchStagesMost stages.
constexpr size_t BodyMost = 64 * 1024;
static_assert(BodyMost > TouchStagesMost * (sizeof("cancelled") + 2 * (TouchCoordinateLongest + 1)));
// The log a new stream starts with.
constexpr size_t LogTail = 64 * 1024;
// A cycle is waited for in settles of this long, so a stop is noticed in
// between, up to CycleLongestS in all; a device still busy then counts as
// idle again, so Fire comes back.
constexpr double CycleSettleS = 0.5;
constexpr double CycleLongestS = 30;
// Answers in a row that the app is ahead of before its frame is read whole.
constexpr int FramesBehindMost = 4;

const char* contentType(std::string_view path)
{
    if (path.ends_with(".js"))
        return "text/javascript; charset=utf-8";
    if (path.ends_with(".css"))
        return "text/css; charset=utf-8";
    return "text/html; charset=utf-8";
}

bool sameToken(const std::string& given, const std::string& token)
{
    // Every byte is looked at, so the time taken says nothing of where a
    // guess went wrong.
    unsigned char difference = given.size() == token.size() ? 0 : 1;
    for (size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(token[i] ^ (i < given.size() ? given[i] : 0));
    return difference == 0;
}

std::string lowercase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// One server-sent event: every line of `data` as a data line, with no
// carriage return left to split it.
std::string sse(const std::string& name, const std::string& data)
{
    std::string out = "event: " + name + "\n";
    std::string line;
    std::istringstream lines(data);
    bool any = false;
    while (std::getline(lines, line)) {
        for (char& c : line)
            if (c == '\r')
                c = ' ';
        out += "data: " + line + "\n";
        any = true;
    }
    if (!any)
        out += "data: \n";
    return out + "\n";
}

// A line of "ID<tab>NAME" text: no tab or line break inside a field.
std::string field(std::string text)
{
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return text;
}

// A page's ID as its stream gave it: hex digits, or nothing.
bool isPageId(const std::string& id)
{
    if (id.size() > 32)
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void text(httplib::Response& response, int status, const std::string& body)
{
    response.status = status;
    response.set_content(body + "\n", "text/plain; charset=utf-8");
}

// A refused request may have left a body unread: its connection ends with
// the answer, which says so.
void closeAfterAnswer(httplib::Response& response)
{
    response.set_header("Connection", "close");
    if (BoundedServer::Connection* connection = BoundedServer::currentConnection())
        connection->closeAfterAnswer = true;
}

} // namespace

LiveServer::LiveServer(const std::string& root, LiveOptions options)
    : device_(root),
      options_(std::move(options)),
      token_(CFFileRandomName_np("", 16)),
      http_(std::make_unique<BoundedServer>())
{
}

LiveServer::~LiveServer() { stop(); }

CFExpected_np<> LiveServer::start()
{
    in6_addr v6 {};
    in_addr v4 {};
    bool isV6 = inet_pton(AF_INET6, options_.address.c_str(), &v6) == 1;
    if (!isV6 && inet_pton(AF_INET, options_.address.c_str(), &v4) != 1)
        return CFFailure_np("--bind takes a numeric address, such as 127.0.0.1 or ::1, not '" + options_.address + "'");
    if ((isV6 && IN6_IS_ADDR_UNSPECIFIED(&v6)) || (!isV6 && v4.s_addr == htonl(INADDR_ANY))) {
        // The Host check needs the one address the page is reached at.
        return CFFailure_np("--bind takes the address to serve on, not " + options_.address + " (any address)");
    }
    if (!device_.isRunning())
        return CFFailure_np("no device is running at " + device_.layout().root + " (run inkwisp-device boot)");
    if (pipe2(stopPipe_, O_CLOEXEC) != 0)
        return CFFailure_np(CFError_np::system(errno, "cannot make a pipe"));

    http_->new_task_queue = [] { return new httplib::ThreadPool(WorkersMost); };
    http_->set_payload_max_length(BodyMost);
    http_->set_keep_alive_timeout(2);
    http_->set_read_timeout(5);
    http_->set_write_timeout(5);
    if (isV6)
        http_->set_address_family(AF_INET6);
    routes();
    CFExpected_np<int> bound = http_->bindTo(options_.address, options_.port);
    if (!bound)
        return CFFailure_np(bound.error());
    port_ = *bound;
    std::string host = isV6 ? "[" + options_.address + "]" : options_.address;
    std::string port = ":" + std::to_string(port_);
    hosts_ = { lowercase(host + port) };
    if ((isV6 && IN6_IS_ADDR_LOOPBACK(&v6)) || (!isV6 && (ntohl(v4.s_addr) >> 24) == 127))
        hosts_.push_back("localhost" + port);
    url_ = "http://" + host + port + "/?token=" + token_;

    {
        std::lock_guard lock(mutex_);
        pasteboardStamp_ = device_.pasteboardStamp();
        panelToolsStamp_ = device_.panelToolsStamp();
        panelTools_ = device_.panelTools();
        uint64_t next = 0;
        device_.logSince(0, next, 0);
        logOffset_ = next;
    }
    listener_ = std::thread([this] { http_->listen_after_bind(); });
    screenWatcher_ = std::thread([this] { watchScreen(); });
    fileWatcher_ = std::thread([this] { watchFiles(); });
    cycleWatcher_ = std::thread([this] { watchCycle(); });
    return {};
}

void LiveServer::stop()
{
    if (stopped_.exchange(true))
        return;
    if (stopPipe_[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t n = write(stopPipe_[1], &byte, 1);
    }
    {
        std::lock_guard lock(mutex_);
        cycleWake_.notify_all();
    }
    hub_.stop();
    http_->stop();
    for (std::thread* t : { &listener_, &screenWatcher_, &fileWatcher_, &cycleWatcher_ })
        if (t->joinable())
            t->join();
    for (int& fd : stopPipe_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

bool LiveServer::allowed(const httplib::Request& request, httplib::Response& response) const
{
    std::string host = lowercase(request.get_header_value("Host"));
    bool knownHost = false;
    for (const std::string& h : hosts_)
        knownHost = knownHost || h == host;
    if (!knownHost) {
        // A page of another site that reaches this port under its own name
        // (DNS rebinding) is turned away here.
        text(response, 403, "forbidden: this server answers only to " + hosts_.front());
        return false;
    }
    if (!sameToken(request.get_param_value("token"), token_)) {
        text(response, 403, "forbidden: the address needs the token that serve printed");
        return false;
    }
    return true;
}

void LiveServer::routes()
{
    http_->set_default_headers({
        { "Cache-Control", "no-store" },
        { "X-Content-Type-Options", "nosniff" },
        { "Referrer-Policy", "no-referrer" },
        { "X-Frame-Options", "DENY" },
        { "Content-Security-Policy",
          "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; connect-src 'self'; "
          "base-uri 'none'; form-action 'none'; frame-ancestors 'none'" },
    });
    http_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (!allowed(request, response))
            return httplib::Server::HandlerResponse::Handled;
        // Nothing here is worth compressing (a few words of text, PNGs, a
        // page of a few kilobytes), and the library would start a
        // compressor of megabytes for every answer it may take, every
        // touch's among them. The request is the server's own, handed to
        // its handlers as const.
        const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
        // The library would read a chunked body whole, past every limit;
        // the page always sends a length.
        if (request.has_header("Transfer-Encoding")) {
            text(response, 411, "a request body needs a Content-Length (no Transfer-Encoding)");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http_->set_error_handler([](const httplib::Request&, httplib::Response& response) {
        closeAfterAnswer(response);
        if (!response.body.empty())
            return;
        const char* why = response.status == 404 ? "not found"
            : response.status == 413             ? "request too large"
            : response.status == 414             ? "address too long"
            : response.status == 400             ? "bad request"
            : response.status == 411             ? "a request body needs a Content-Length"
                                                 : "request refused";
        text(response, response.status, why);
    });
    http_->set_exception_handler([](const httplib::Request&, httplib::Response& response, const std::exception_ptr&) {
        text(response, 500, "the request failed inside the server");
    });

    for (const LivePageFile& file : livePageFiles()) {
        std::string path(file.path == "/index.html" ? "/" : file.path);
        std::string_view bytes = file.bytes;
        const char* type = contentType(file.path);
        // The page names its script and style with the token, as every
        // address here needs it; the token is hex digits only.
        std::string content(bytes);
        for (size_t at; (at = content.find("@TOKEN@")) != std::string::npos;)
            content.replace(at, 7, token_);
        http_->Get(path, [content, type](const httplib::Request&, httplib::Response& response) {
            response.set_content(content, type);
        });
    }

    http_->Get("/events",
               [this](const httplib::Request& request, httplib::Response& response) { events(request, response); });

    http_->Get("/screen.png", [this](const httplib::Request&, httplib::Response& response) {
        if (auto whole = frames_.whole()) {
            response.set_header("X-Screen-Frame", std::to_string(whole->first));
            response.set_content(whole->second, "image/png");
            return;
        }
        // Before the watcher has read a frame: the screen as it is now.
        CFExpected_np<std::string> png = device_.screenPng();
        if (!png) {
            text(response, 503, "the screen cannot be read: " + png.error().message);
            return;
        }
        response.set_content(*png, "image/png");
    });

    http_->Get("/frame.png", [this](const httplib::Request& request, httplib::Response& response) {
        const std::string& n = request.get_param_value("n");
        uint64_t number = 0;
        auto [end, failure] = std::from_chars(n.data(), n.data() + n.size(), number);
        auto patch = failure == std::errc() && end == n.data() + n.size() ? frames_.patch(number) : std::nullopt;
        if (!patch) {
            text(response, 404,
                 "no patch of frame '" + field(n.substr(0, 24)) + "' is kept; the whole screen is at /screen.png");
            return;
        }
        response.set_content(*patch, "image/png");
    });

    http_->Get("/pasteboard.png", [this](const httplib::Request&, httplib::Response& response) {
        auto png = device_.pasteboardPng();
        if (!png) {
            text(response, 404, "the pasteboard holds no image");
            return;
        }
        response.set_content(*png, "image/png");
    });

    http_->Get("/apps", [this](const httplib::Request&, httplib::Response& response) {
        std::string lines;
        for (const LiveApp& app : device_.apps())
            lines += field(app.bundleIdentifier) + "\t" + field(app.name) + "\n";
        response.set_content(lines, "text/plain; charset=utf-8");
    });

    http_->Get("/device", [this](const httplib::Request&, httplib::Response& response) {
        const ScreenConfig& s = device_.screen();
        std::ostringstream out;
        out << s.widthPoints << " " << s.heightPoints << " " << s.scale << " " << TouchStagesMost << "\n";
        response.set_content(out.str(), "text/plain; charset=utf-8");
    });

    http_->Get("/tools", [](const httplib::Request&, httplib::Response& response) {
        std::ostringstream out;
        for (const PenColour& c : PenColours)
            out << "colour " << c.name << " " << colourText({ c.red, c.green, c.blue }) << "\n";
        for (const PenWidth& w : PenWidths)
            out << "width " << w.name << " " << w.points << "\n";
        out << "range " << PenWidthLeast << " " << PenWidthMost << "\n";
        response.set_content(out.str(), "text/plain; charset=utf-8");
    });

    // The page a touch or a tool comes from, when the panel is in front:
    // false, with the answer given, when that page may not draw.
    auto drawer = [this](const httplib::Request& request, httplib::Response& response, bool needsPanel) {
        std::string page = request.get_param_value("page");
        if (!isPageId(page)) {
            text(response, 400, "page takes the ID the push channel gave the page");
            return false;
        }
        std::lock_guard lock(mutex_);
        if (cycleEvent() != "panel") {
            if (!needsPanel)
                return true;
            text(response, 409, "the drawing panel is not in front");
            return false;
        }
        // A page whose stream has ended takes part again once it has the
        // ID of its new one.
        if (!page.empty() && !pages_.contains(page)) {
            text(response, 409, "this page is not connected; it draws again once it is");
            return false;
        }
        if (!mayDraw(page)) {
            text(response, 409, "another page is drawing in the panel");
            return false;
        }
        return true;
    };

    auto answer = [](httplib::Response& response, const CFExpected_np<std::string>& reply) {
        if (reply)
            text(response, 200, reply->empty() ? "ok" : *reply);
        else
            text(response, 502, reply.error().message);
    };
    http_->Post("/launch", [this, answer](const httplib::Request& request, httplib::Response& response) {
        std::string app = request.get_param_value("app");
        if (!isPlainBundleIdentifier(app)) {
            text(response, 400, "launch takes app=BUNDLE_ID");
            return;
        }
        answer(response, device_.launch(app));
    });
    http_->Post("/home", [this, answer](const httplib::Request&, httplib::Response& response) {
        answer(response, device_.home());
    });
    http_->Post("/fire", [this, answer](const httplib::Request&, httplib::Response& response) {
        // The action fired while the panel is in front makes the panel the
        // app its Done goes back to; a page never does that, nor fires into
        // a cycle still under way.
        {
            std::lock_guard lock(mutex_);
            std::string cycle = cycleEvent();
            if (cycle != "idle") {
                text(response, 409,
                     cycle == "panel" ? "not fired: the panel is in front; finish it with Done, Cancel or Off"
                                      : "not fired: a cycle is still running");
                return;
            }
        }
        CFExpected_np<std::string> reply = device_.fire();
        if (reply && reply->starts_with("handled: started")) {
            std::lock_guard lock(mutex_);
            cycleBegun();
        }
        answer(response, reply);
    });
    http_->Post("/panel", [this, answer, drawer](const httplib::Request& request, httplib::Response& response) {
        std::string line = request.body;
        if (line.ends_with('\n'))
            line.pop_back();
        auto command = parsePanelCommandLine(line);
        if (!command) {
            text(response, 400, command.error().message);
            return;
        }
        if (!drawer(request, response, true))
            return;
        answer(response, device_.panelTool(panelCommandWords(*command)));
    });
    http_->Post("/touch", [this, answer, drawer](const httplib::Request& request, httplib::Response& response) {
        std::vector<std::string> stages;
        std::istringstream lines(request.body);
        std::string phase, x, y;
        while (lines >> phase >> x >> y) {
            stages.push_back(phase);
            stages.push_back(x);
            stages.push_back(y);
        }
        lines.clear();
        std::string rest;
        if (stages.empty() || (lines >> rest)) {
            text(response, 400, "a touch body is lines of PHASE X Y");
            return;
        }
        // SpringBoard's own check, so whatever passes here it takes.
        switch (checkTouchStages(stages)) {
        case TouchCheck::Ok:
            break;
        case TouchCheck::TooMany:
            text(response, 413, touchTooManyError() + " (lines of PHASE X Y)");
            return;
        case TouchCheck::Malformed:
            text(response, 400, touchMalformedError());
            return;
        }
        if (!drawer(request, response, false))
            return;
        answer(response, device_.touch(stages));
    });
}

void LiveServer::events(const httplib::Request&, httplib::Response& response)
{
    // The stream gives up its slot as soon as its page has gone.
    BoundedServer::Connection* connection = BoundedServer::currentConnection();
    int peer = connection ? connection->socket : -1;
    if (++streams_ > StreamsMost) {
        --streams_;
        text(response, 503, "too many pages are watching this device");
        return;
    }
    // Events after this one are sent live; what came before is in the
    // snapshot the stream starts with.
    uint64_t seen = hub_.latest();
    std::string snapshot;
    std::string page = CFFileRandomName_np("", 8);
    {
        std::lock_guard lock(mutex_);
        std::string frame = frames_.event();
        snapshot = sse("device", deviceState_) + (frame.empty() ? std::string() : sse("frame", frame))
            + sse("front", screen_.front) + sse("pasteboard", pasteboardEvent())
            + sse("apps", std::to_string(appsVersion_)) + sse("cycle", cyclePublished_);
        // The log up to what the watcher has read; later lines come as
        // events.
        uint64_t start = logOffset_ > LogTail ? logOffset_ - LogTail : 0, end = 0;
        std::string tail = device_.logSince(start, end);
        if (end > logOffset_)
            tail.resize(tail.size() - std::min<uint64_t>(tail.size(), end - logOffset_));
        // The first line may be cut off.
        if (start > 0)
            tail.erase(0, tail.find('\n') == std::string::npos ? tail.size() : tail.find('\n') + 1);
        if (!tail.empty())
            snapshot += sse("log", tail);
        // The stream's own page, and the panel as it is.
        uint64_t number = ++pagesOpened_;
        pages_[page] = number;
        snapshot += sse("page", page + " " + std::to_string(number)) + sse("panel", panelTools_)
            + sse("drawing", drawingEvent());
    }
    auto state = std::make_shared<std::pair<uint64_t, std::string>>(seen, snapshot);
    response.set_header("X-Accel-Buffering", "no");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, state, peer](size_t, httplib::DataSink& sink) {
            if (!state->second.empty()) {
                std::string first;
                first.swap(state->second);
                return sink.write(first.data(), first.size());
            }
            std::vector<LiveEvent> events;
            if (!hub_.waitAfter(state->first, HeartbeatMs, events, peer)) {
                sink.done();
                return true;
            }
            std::string out = events.empty() ? std::string(": still here\n\n") : std::string();
            for (const LiveEvent& event : events) {
                out += sse(event.name, event.data);
                state->first = event.id;
            }
            return sink.write(out.data(), out.size());
        },
        [this, page](bool) {
            --streams_;
            std::lock_guard lock(mutex_);
            pages_.erase(page);
            if (drawer_ == page)
                releaseDrawing();
        });
}

void LiveServer::watchScreen()
{
    uint64_t sequence = 0;
    while (!stopped_) {
        CFExpected_np<ScreenState> state = device_.waitForScreen(sequence, stopPipe_[0]);
        if (stopped_)
            return;
        if (!state) {
            {
                std::lock_guard lock(mutex_);
                if (deviceState_ == "running") {
                    deviceState_ = "stopped: " + state.error().message;
                    hub_.publish("device", deviceState_);
                }
                screen_ = ScreenState {};
                publishCycle();
            }
            // Tried again every second, so a device booted again is served.
            pollfd p { stopPipe_[0], POLLIN, 0 };
            poll(&p, 1, 1000);
            sequence = 0;
            continue;
        }
        bool changed = false;
        {
            std::lock_guard lock(mutex_);
            if (deviceState_ != "running") {
                deviceState_ = "running";
                hub_.publish("device", deviceState_);
            }
            // A wait that ran out answers with the number it was given.
            changed = state->sequence != screen_.sequence || state->boot != screen_.boot;
            sequence = state->sequence;
            if (state->front != screen_.front)
                hub_.publish("front", state->front);
            // The panel's going back is the end of a cycle, which runs on
            // until the device is quiet.
            if (screen_.front == inkwisppanelid && state->front != inkwisppanelid)
                cycleBegun();
            screen_ = *state;
            publishCycle();
        }
        if (changed)
            readFrame(*state);
    }
}

bool LiveServer::readFrame(const ScreenState& state)
{
    // Frame buffers are read only where SpringBoard says the screen
    // changed; a new picture in front, a boot, or a change too large or
    // too long ago to be told of is read whole.
    bool watched = streams_ > 0;
    framesOwed_.add(state.damage);
    // SpringBoard names the file in its own spelling of the device's
    // folder; within the screens folder the name is the app's.
    auto name = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
    bool sameSource
        = !state.front.empty() && !framesSource_.empty() && name(framesSource_) == name(device_.frameFile(state.front));
    if (!framesOwed_.all && state.boot == framesBoot_ && sameSource && frames_.latest() > 0) {
        std::vector<FrameRect> rects = framesOwed_.within(frames_.width(), frames_.height());
        if (rects.empty())
            return true;
        auto read = readFrameBufferRects(framesSource_, frames_.width(), frames_.height(), rects, pieces_);
        if (read && *read <= state.appSequence) {
            frames_.showChanged(rects, pieces_, watched);
            hub_.publish("frame", frames_.event());
            framesOwed_ = FrameDamage();
            framesBehind_ = 0;
            return true;
        }
        // The app has committed a frame SpringBoard has yet to tell of:
        // what that changed comes with the next answer, soon.
        if (read && ++framesBehind_ < FramesBehindMost)
            return false;
    }
    framesOwed_ = FrameDamage();
    framesBehind_ = 0;
    CFExpected_np<ScreenFrame> frame = device_.screenFrame();
    if (!frame) {
        // Read whole again at the next frame.
        framesSource_.clear();
        return true;
    }
    framesSource_ = frame->path;
    framesBoot_ = state.boot;
    frames_.showWhole(std::move(frame->bitmap), watched);
    hub_.publish("frame", frames_.event());
    return true;
}

void LiveServer::cycleBegun()
{
    ++cyclesBegun_;
    publishCycle();
    cycleWake_.notify_all();
}

std::string LiveServer::cycleEvent() const
{
    if (screen_.front == inkwisppanelid)
        return "panel";
    return cyclesBegun_ != cyclesSettled_ ? "running" : "idle";
}

void LiveServer::publishCycle()
{
    std::string now = cycleEvent();
    if (now == cyclePublished_)
        return;
    if (now != "panel")
        releaseDrawing();
    cyclePublished_ = now;
    hub_.publish("cycle", now);
}

void LiveServer::watchCycle()
{
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        cycleWake_.wait(lock, [this] { return stopped_ || cyclesBegun_ != cyclesSettled_; });
        uint64_t begun = cyclesBegun_;
        lock.unlock();
        // The hide, the capture, the panel's launch and the return are all
        // delayed calls, launches or notifications: once none is left the
        // cycle has ended, or waits in the panel for the person.
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(CycleLongestS);
        while (!stopped_ && std::chrono::steady_clock::now() < end) {
            if (device_.settle(CycleSettleS) || !device_.isRunning())
                break;
            pollfd p { stopPipe_[0], POLLIN, 0 };
            poll(&p, 1, 100);
        }
        lock.lock();
        cyclesSettled_ = begun;
        publishCycle();
    }
}

void LiveServer::readLog()
{
    std::lock_guard lock(mutex_);
    uint64_t next = logOffset_;
    std::string lines = device_.logSince(logOffset_, next);
    logOffset_ = next;
    if (!lines.empty())
        hub_.publish("log", lines);
}

void LiveServer::checkPasteboard()
{
    std::lock_guard lock(mutex_);
    std::string stamp = device_.pasteboardStamp();
    if (stamp == pasteboardStamp_)
        return;
    pasteboardStamp_ = stamp;
    ++pasteboardVersion_;
    hub_.publish("pasteboard", pasteboardEvent());
}

void LiveServer::checkPanelTools()
{
    std::lock_guard lock(mutex_);
    std::string stamp = device_.panelToolsStamp();
    if (stamp == panelToolsStamp_)
        return;
    panelToolsStamp_ = stamp;
    std::string tools = device_.panelTools();
    if (tools == panelTools_)
        return;
    panelTools_ = tools;
    hub_.publish("panel", panelTools_);
}

bool LiveServer::mayDraw(const std::string& page)
{
    if (!drawer_) {
        drawer_ = page;
        hub_.publish("drawing", drawingEvent());
    }
    return *drawer_ == page;
}

void LiveServer::releaseDrawing()
{
    if (!drawer_)
        return;
    drawer_.reset();
    hub_.publish("drawing", drawingEvent());
}

std::string LiveServer::drawingEvent() const
{
    if (!drawer_)
        return "none";
    auto page = pages_.find(*drawer_);
    return page == pages_.end() ? "0" : std::to_string(page->second);
}

std::string LiveServer::pasteboardEvent() const
{
    return pasteboardStamp_ == "none" ? "empty" : std::to_string(pasteboardVersion_);
}

void LiveServer::watchFiles()
{
    // The folders' changes wake the watcher; nothing runs while the device
    // is quiet. Without inotify it looks twice a second.
    int notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    std::vector<std::string> folders = device_.watchedFolders();
    int appsWatch = -1;
    if (notify >= 0) {
        uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM;
        for (size_t i = 0; i < folders.size(); ++i) {
            int watch = inotify_add_watch(notify, folders[i].c_str(), mask);
            if (i + 1 == folders.size())
                appsWatch = watch;
        }
    }
    auto appsNow = [&] {
        std::string stamp;
        for (const LiveApp& app : device_.apps())
            stamp += app.bundleIdentifier + "\t" + app.name + "\n";
        return stamp;
    };
    std::string appsStamp = appsNow();
    auto checkApps = [&] {
        std::string stamp = appsNow();
        if (stamp == appsStamp)
            return;
        appsStamp = stamp;
        std::lock_guard lock(mutex_);
        hub_.publish("apps", std::to_string(++appsVersion_));
    };
    alignas(inotify_event) char buffer[8192];
    while (!stopped_) {
        pollfd fds[2] = { { stopPipe_[0], POLLIN, 0 }, { notify, POLLIN, 0 } };
        int ready = poll(fds, notify >= 0 ? 2 : 1, notify >= 0 ? -1 : 500);
        if (stopped_ || (ready > 0 && (fds[0].revents & POLLIN)))
            break;
        bool apps = notify < 0;
        if (notify >= 0) {
            ssize_t n;
            while ((n = read(notify, buffer, sizeof buffer)) > 0) {
                for (char* at = buffer; at < buffer + n;) {
                    auto* event = reinterpret_cast<inotify_event*>(at);
                    apps = apps || event->wd == appsWatch;
                    at += sizeof(inotify_event) + event->len;
                }
            }
        }
        readLog();
        checkPasteboard();
        checkPanelTools();
        if (apps)
            checkApps();
    }
    if (notify >= 0)
        close(notify);
}

} // namespace simdev
