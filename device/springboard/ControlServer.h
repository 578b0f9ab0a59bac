// ControlServer: SpringBoard's control socket, where inkwisp-device asks
// for things. Each connection carries one request line (see Message.h);
// the handler answers through its Reply at once or later (a launch answers
// once the app is up), and the connection closes after the answer.
//
// Only a peer of the same user is served; the run folder is private to that
// user as well.
//
// A client that connects and does not send its whole request within
// ControlIdleTimeout seconds is dropped, and at most ControlMaxClients wait
// for their requests at a time: past that, or when the process is out of
// descriptors, the newest connection is closed at once (one spare
// descriptor is kept for exactly that), so SpringBoard never spins on a
// connection it cannot take and serves again as soon as the others go.
//
// Served on the main run loop, so handlers run between other work of
// SpringBoard and never inside it.
#pragma once

#include <CoreFoundation/CFError_np.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simdev {

inline constexpr double ControlIdleTimeout = 5;
inline constexpr size_t ControlMaxClients = 64;
// The most a client may send before its request's line end, and how much
// of it one read of its connection takes.
inline constexpr size_t ControlMaxRequest = 64 * 1024;
inline constexpr size_t ControlReadBytes = 4096;

class ControlServer {
public:
    // One pending answer. Answering twice, or after the client left, does
    // nothing.
    class Reply {
    public:
        // Where the answer's bytes go, once.
        using Sink = std::function<void(const std::string& bytes)>;
        // To the client's connection, which is closed after them.
        explicit Reply(int fd);
        explicit Reply(Sink sink) : sink_(std::move(sink)) { }
        ~Reply();
        Reply(const Reply&) = delete;
        Reply& operator=(const Reply&) = delete;
        void ok(const std::string& text = {});
        void error(const std::string& text);
        bool answered() const { return !sink_; }

    private:
        void answer(const std::string& bytes);
        Sink sink_;
    };
    using ReplyRef = std::shared_ptr<Reply>;
    using Handler = std::function<void(const std::vector<std::string>& request, ReplyRef reply)>;

    explicit ControlServer(Handler handler) : handler_(std::move(handler)) { }
    ~ControlServer();

    // Listens at `path` (replacing a stale socket there) on the main run loop.
    CFExpected_np<> start(const std::string& path);
    // Stops listening and removes the socket file.
    void stop();

    // How a connection is read, apart from its socket, so that it can be
    // driven with bytes in memory. Where the request ends in what the
    // client has sent so far (`closed` once it has sent all): nullopt while
    // its line may still come; else the length of the line, or npos when
    // the client stopped, or passed ControlMaxRequest, without a line end.
    static std::optional<size_t> requestEnd(std::string_view received, bool closed);
    // Answers the request requestEnd found ending at `end`: the handler
    // gets the words of its line; a request without one gets an error.
    void dispatch(std::string_view received, size_t end, ReplyRef reply);

private:
    void accept();
    // Closes the newest connection unserved; `why` goes to the log when
    // this starts a run of refusals.
    void refuse(int fd, const char* why);
    void readFrom(int fd);
    void dropIfIdle(int fd, uint64_t serial);

    Handler handler_;
    std::string path_;
    int listenFd_ = -1;
    // Kept open to be given up for a moment when the process is out of
    // descriptors, so the connection waiting can be taken and closed.
    int spareFd_ = -1;
    bool refusing_ = false;
    uint64_t nextSerial_ = 1;
    struct Pending {
        uint64_t serial = 0;
        std::string bytes;
    };
    std::vector<std::pair<int, Pending>> pending_;
};

} // namespace simdev
