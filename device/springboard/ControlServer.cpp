/*
 * Takes one-line requests over a Unix socket on the main run loop and hands each to the handler
 * with a Reply. accept puts a new connection in pending_, readFrom gathers its bytes until
 * requestEnd finds the line, and dispatch splits it into words. A client's descriptor belongs to
 * pending_ until readFrom removes it there, and from then on to the Reply, whose sink closes it.
 * Of the client connections, stop therefore closes just those still sending their request.
 */
#include "ControlServer.h"

#include "HostTimers.h"
#include "Message.h"
#include "UnixSocket.h"

#include <CoreFoundation/CFHost_np.h>
#include <Foundation/NSLog.h>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace simdev {

ControlServer::Reply::Reply(int fd)
    : sink_([fd](const std::string& bytes) {
          sendAll(fd, bytes);
          close(fd);
      })
{
}

ControlServer::Reply::~Reply()
{
    // A handler that dropped its reply without answering still ends the
    // client's wait.
    if (sink_)
        error("no answer");
}

void ControlServer::Reply::ok(const std::string& text) { answer("ok\n" + text); }

void ControlServer::Reply::error(const std::string& text) { answer("error\n" + text); }

void ControlServer::Reply::answer(const std::string& bytes)
{
    if (!sink_)
        return;
    // The sink is emptied before it runs, so a second answer finds nothing to do; a moved-from
    // std::function need not be empty, hence the explicit reset.
    Sink sink = std::move(sink_);
    sink_ = nullptr;
    sink(bytes);
}

ControlServer::~ControlServer() { stop(); }

CFExpected_np<> ControlServer::start(const std::string& path)
{
    CFExpected_np<int> listening = listenUnix(path);
    if (!listening)
        return CFFailure_np(listening.error());
    listenFd_ = *listening;
    path_ = path;
    spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    cf::RunLoop::main().addFd(listenFd_, [this] { accept(); });
    return {};
}

void ControlServer::stop()
{
    // listenFd_ tells whether the server runs, so the destructor may call this again after an
    // explicit stop.
    if (listenFd_ < 0)
        return;
    cf::RunLoop::main().removeFd(listenFd_);
    close(listenFd_);
    listenFd_ = -1;
    unlink(path_.c_str());
    if (spareFd_ >= 0)
        close(spareFd_);
    spareFd_ = -1;
    for (auto& [fd, pending] : pending_) {
        // Unwatched before closing, as the descriptor's number may be reused by the next open.
        cf::RunLoop::main().removeFd(fd);
        close(fd);
    }
    pending_.clear();
}

void ControlServer::accept()
{
    for (;;) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && (errno == EMFILE || errno == ENFILE) && spareFd_ >= 0) {
            // Out of descriptors: the spare makes room to take the waiting
            // connection and close it, else it would stay readable and
            // the run loop would come back here at once, for ever.
            close(spareFd_);
            fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                refuse(fd, "out of descriptors");
            spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            continue;
        }
        if (fd < 0 && (errno == EINTR || errno == ECONNABORTED))
            continue;
        if (fd < 0)
            return;
        if (pending_.size() >= ControlMaxClients) {
            refuse(fd, "too many clients waiting");
            continue;
        }
        // Only the device's own user drives it.
        ucred peer {};
        socklen_t length = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
            close(fd);
            continue;
        }
        // A connection taken ends the run of refusals, so the next refusal is logged again.
        refusing_ = false;
        uint64_t serial = nextSerial_++;
        pending_.push_back({ fd, Pending { serial, {} } });
        cf::RunLoop::main().addFd(fd, [this, fd] { readFrom(fd); });
        // The timer is not cancelled when the request arrives; dropIfIdle then finds no entry with
        // this serial.
        addHostTimer(ControlIdleTimeout, [this, fd, serial] { dropIfIdle(fd, serial); });
    }
}

void ControlServer::refuse(int fd, const char* why)
{
    close(fd);
    if (!refusing_)
        NSLogText_np(std::string("control: refusing new connections: ") + why);
    refusing_ = true;
}

void ControlServer::dropIfIdle(int fd, uint64_t serial)
{
    // The descriptor may have been closed and reused meanwhile; the serial
    // says whether it is still the same connection.
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&](auto& p) { return p.first == fd && p.second.serial == serial; });
    if (it == pending_.end())
        return;
    pending_.erase(it);
    cf::RunLoop::main().removeFd(fd);
    close(fd);
}

void ControlServer::readFrom(int fd)
{
    auto it = std::find_if(pending_.begin(), pending_.end(), [fd](auto& p) { return p.first == fd; });
    if (it == pending_.end())
        return;
    char buffer[ControlReadBytes];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n > 0)
        it->second.bytes.append(buffer, static_cast<size_t>(n));
    // End of file and read errors both count as closed, so an unfinished line gets an error answer
    // instead of waiting on.
    std::optional<size_t> end = requestEnd(it->second.bytes, n <= 0);
    if (!end)
        return;

    // Taken out before the erase, as dispatch works on a view of these bytes.
    std::string received = std::move(it->second.bytes);
    pending_.erase(it);
    // The connection is no longer watched from here on, so bytes after the first line are not read
    // as another request.
    cf::RunLoop::main().removeFd(fd);
    dispatch(received, *end, std::make_shared<Reply>(fd));
}

std::optional<size_t> ControlServer::requestEnd(std::string_view received, bool closed)
{
    size_t newline = received.find('\n');
    // For `front` and a newline the result is 5, whatever follows; 65536 bytes without a newline
    // give npos, even on an open connection.
    if (newline == std::string_view::npos && !closed && received.size() < ControlMaxRequest)
        return std::nullopt;
    return newline;
}

void ControlServer::dispatch(std::string_view received, size_t end, ReplyRef reply)
{
    if (end == std::string_view::npos) {
        reply->error("incomplete request");
        return;
    }
    handler_(splitMessage(received.substr(0, end)), std::move(reply));
}

} // namespace simdev
