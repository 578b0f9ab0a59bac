// ControlServer: SpringBoard's control socket, where inkwisp-device asks
// for things. Each connection carries one request line (see Message.h);
// the handler answers through its Reply at once or later (a launch answers
// once the app is up), and the connection closes after the answer.
//
// Only a peer of the same user is served; the run folder is private to that
// user as well.
//
// Served on the main run loop, so handlers run between other work of
// SpringBoard and never inside it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace simdev {

class ControlServer {
public:
    // One pending answer. Answering twice, or after the client left, does
    // nothing.
    class Reply {
    public:
        explicit Reply(int fd) : fd_(fd) { }
        ~Reply();
        Reply(const Reply&) = delete;
        Reply& operator=(const Reply&) = delete;
        void ok(const std::string& text = {});
        void error(const std::string& text);
        bool answered() const { return fd_ < 0; }

    private:
        void answer(const std::string& bytes);
        int fd_;
    };
    using ReplyRef = std::shared_ptr<Reply>;
    using Handler = std::function<void(const std::vector<std::string>& request, ReplyRef reply)>;

    explicit ControlServer(Handler handler) : handler_(std::move(handler)) { }
    ~ControlServer();

    // Listens at `path` (replacing a stale socket there) on the main run loop.
    bool start(const std::string& path, std::string& error);
    // Stops listening and removes the socket file.
    void stop();

private:
    void accept();
    void readFrom(int fd);

    Handler handler_;
    std::string path_;
    int listenFd_ = -1;
    struct Pending {
        std::string bytes;
    };
    std::vector<std::pair<int, Pending>> pending_;
};

} // namespace simdev
