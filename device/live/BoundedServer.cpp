#include "BoundedServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace simdev {

namespace {

using Clock = std::chrono::steady_clock;

thread_local BoundedServer::Connection* current = nullptr;

// How long, and how much, a refused request's connection is read after its
// answer before it closes.
constexpr int DrainLongestMs = 1000;
constexpr size_t DrainMost = 1u << 20;

// The events of `fd` among `events` (and hang-ups), waiting up to `ms`;
// 0 when none came in time.
short waitFor(int fd, short events, int ms)
{
    pollfd p { fd, events, 0 };
    for (;;) {
        int n = poll(&p, 1, ms);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 ? p.revents : 0;
    }
}

int msUntil(Clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// One connection's bytes, read through a buffer of its own, as the
// library's socket stream does; a read past the request's deadline fails.
class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(int sock, int readTimeoutMs, int writeTimeoutMs)
        : sock_(sock),
          readTimeoutMs_(readTimeoutMs),
          writeTimeoutMs_(writeTimeoutMs)
    {
    }

    // The next request must have arrived whole by `readBy`.
    void startRequest(Clock::time_point readBy) { readBy_ = readBy; }
    bool hasBuffered() const { return offset_ < filled_; }

    bool is_readable() const override { return hasBuffered() || waitFor(sock_, POLLIN, readWait()) != 0; }

    bool is_writable() const override
    {
        short events = waitFor(sock_, POLLOUT, writeTimeoutMs_);
        return (events & POLLOUT) && !(events & (POLLERR | POLLHUP));
    }

    ssize_t read(char* ptr, size_t size) override
    {
        if (!hasBuffered()) {
            int wait = readWait();
            if (wait <= 0 || waitFor(sock_, POLLIN, wait) == 0)
                return -1;
            ssize_t n;
            do
                n = recv(sock_, buffer_, sizeof buffer_, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                return n;
            filled_ = static_cast<size_t>(n);
            offset_ = 0;
        }
        size_t n = std::min(size, filled_ - offset_);
        std::memcpy(ptr, buffer_ + offset_, n);
        offset_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        ssize_t n;
        do
            n = send(sock_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    // As long as a single read may wait, and never past the deadline.
    int readWait() const { return std::min(readTimeoutMs_, msUntil(readBy_)); }

    void address(bool peer, std::string& ip, int& port) const
    {
        sockaddr_storage where {};
        socklen_t length = sizeof where;
        auto* at = reinterpret_cast<sockaddr*>(&where);
        if ((peer ? getpeername(sock_, at, &length) : getsockname(sock_, at, &length)) != 0)
            return;
        char host[NI_MAXHOST], service[NI_MAXSERV];
        if (getnameinfo(at, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            ip = host;
            port = std::atoi(service);
        }
    }

    int sock_;
    int readTimeoutMs_;
    int writeTimeoutMs_;
    Clock::time_point readBy_ = Clock::now();
    char buffer_[4096];
    size_t offset_ = 0, filled_ = 0;
};

// A connection closed with unread bytes waiting is reset, and the client
// may lose the answer sent just before: after the answer, what the client
// still sends is read and dropped for a moment (a bounded one) first.
void drainBeforeClose(int sock)
{
    ::shutdown(sock, SHUT_WR);
    auto end = Clock::now() + std::chrono::milliseconds(DrainLongestMs);
    char scratch[16384];
    for (size_t drained = 0; drained < DrainMost;) {
        int wait = msUntil(end);
        if (wait <= 0 || waitFor(sock, POLLIN, wait) == 0)
            return;
        ssize_t n = recv(sock, scratch, sizeof scratch, 0);
        if (n <= 0 && !(n < 0 && errno == EINTR))
            return;
        drained += n > 0 ? static_cast<size_t>(n) : 0;
    }
}

} // namespace

BoundedServer::Connection* BoundedServer::currentConnection() { return current; }

CFExpected_np<int> BoundedServer::bindTo(const std::string& address, int port)
{
    // SO_REUSEADDR lets a server start again over its last run's closed
    // connections; without SO_REUSEPORT no second listener joins the port.
    set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    errno = 0;
    int bound = port == 0 ? bind_to_any_port(address) : (bind_to_port(address, port) ? port : -1);
    if (bound <= 0) {
        int why = errno;
        return CFFailure_np(CFError_np::system(
            why,
            "cannot listen on " + address + " port " + std::to_string(port) + ": "
                + (why == EADDRINUSE ? std::string("the port is in use (--port N picks another, --port 0 any free one)")
                       : why == EADDRNOTAVAIL ? std::string("not an address of this machine")
                       : why                  ? std::string(std::strerror(why))
                                              : std::string("the address cannot be bound"))));
    }
    // The library listens with a short backlog; listening again on the same
    // socket lengthens it.
    if (::listen(svr_sock_, ListenBacklog) != 0)
        return CFFailure_np(CFError_np::system(errno, std::string("cannot listen: ") + std::strerror(errno)));
    return bound;
}

bool BoundedServer::process_and_close_socket(socket_t sock)
{
    // Answers are short and written in pieces (head, then body): without
    // this the second piece waits for the client's delayed ack, about 40 ms.
    int yes = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    Connection connection;
    connection.socket = sock;
    current = &connection;
    auto milliseconds
        = [](time_t seconds, time_t microseconds) { return static_cast<int>(seconds * 1000 + microseconds / 1000); };
    DeadlineStream stream(sock, milliseconds(read_timeout_sec_, read_timeout_usec_),
                          milliseconds(write_timeout_sec_, write_timeout_usec_));
    bool ok = false;
    for (size_t left = keep_alive_max_count_; left > 0; --left) {
        // The next request's first byte may take as long as a connection
        // may idle; a stopping server is noticed within a tenth of a second.
        auto idleEnd = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
        bool arrived = stream.hasBuffered();
        while (!arrived && svr_sock_ != INVALID_SOCKET && Clock::now() < idleEnd)
            arrived = waitFor(sock, POLLIN, std::min(100, msUntil(idleEnd))) != 0;
        if (!arrived || svr_sock_ == INVALID_SOCKET)
            break;
        stream.startRequest(Clock::now() + std::chrono::milliseconds(RequestReadLongestMs));
        bool closedByPeer = false;
        ok = process_request(stream, left == 1, closedByPeer, nullptr);
        if (!ok || closedByPeer || connection.closeAfterAnswer)
            break;
    }
    current = nullptr;
    if (connection.closeAfterAnswer)
        drainBeforeClose(sock);
    ::shutdown(sock, SHUT_RDWR);
    close(sock);
    return ok;
}

} // namespace simdev
