/*
 * Makes listening and connecting Unix sockets, and moves whole messages over stream descriptors.
 * Both socket makers get their address from makeAddress, which may hand back an open folder
 * descriptor that they close once bind or connect is done. sendAll and readAll loop over partial
 * transfers, interruptions and waits.
 */
#include "UnixSocket.h"

#include "Files.h"

#include <CoreFoundation/CFFile_np.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace simdev {

namespace {

// The address for `path`, with the folder's descriptor in `dirFd` when the
// path is too long to be named directly (the caller closes it).
CFExpected_np<> makeAddress(const std::string& path, sockaddr_un& address, int& dirFd)
{
    address = {};
    address.sun_family = AF_UNIX;
    dirFd = -1;
    std::string name = path;
    // The name needs room for its closing null: with 108 bytes in sun_path, a path of 107 is used
    // directly and one of 108 goes through its folder.
    if (path.size() >= sizeof(address.sun_path)) {
        auto [folder, leaf] = CFFileSplitPath_np(path);
        dirFd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0)
            return CFFailure_np(systemError("cannot open " + folder + ": "));
        // This name resolves only while dirFd is open in this process, so the descriptor must
        // outlive the bind or connect that uses it.
        name = "/proc/self/fd/" + std::to_string(dirFd) + "/" + leaf;
        if (name.size() >= sizeof(address.sun_path)) {
            close(dirFd);
            dirFd = -1;
            return CFFailure_np(CFError_np::system(ENAMETOOLONG, "socket name too long: " + leaf));
        }
    }
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    return {};
}

} // namespace

bool nobodyListening(const CFError_np& error) { return error.code == ENOENT || error.code == ECONNREFUSED; }

CFExpected_np<int> listenUnix(const std::string& path)
{
    sockaddr_un address;
    int dirFd;
    if (CFExpected_np<> made = makeAddress(path, address, dirFd); !made)
        return CFFailure_np(made.error());
    CFExpected_np<int> result = CFFailure_np(CFError_np {});
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        result = CFFailure_np(systemError("cannot make a socket: "));
    } else {
        // bind fails with EADDRINUSE when the name already exists, even if no process listens
        // there any more.
        unlink(address.sun_path);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
            result = CFFailure_np(systemError("cannot listen on " + path + ": "));
            close(fd);
        } else {
            result = fd;
        }
    }
    // The socket is bound or has failed by now, so the folder's descriptor is no longer needed on
    // either path.
    if (dirFd >= 0)
        close(dirFd);
    return result;
}

CFExpected_np<int> connectUnix(const std::string& path)
{
    sockaddr_un address;
    int dirFd;
    if (CFExpected_np<> made = makeAddress(path, address, dirFd); !made)
        return CFFailure_np(made.error());
    CFExpected_np<int> result = CFFailure_np(CFError_np {});
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        result = CFFailure_np(systemError("cannot make a socket: "));
    } else if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        result = s;
    } else {
        // close may overwrite errno, and nobodyListening depends on the code that connect left.
        int e = errno;
        close(s);
        result = CFFailure_np(systemError("cannot connect to " + path + ": ", e));
    }
    if (dirFd >= 0)
        close(dirFd);
    return result;
}

bool sendAll(int fd, std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a departed peer into an EPIPE result; otherwise SIGPIPE would by
        // default end the process.
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p { fd, POLLOUT, 0 };
            // The five seconds bound one stall, not the whole transfer: each time the socket takes
            // bytes, a later wait starts afresh.
            if (poll(&p, 1, 5000) <= 0)
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::string> readAll(int fd, double timeoutSeconds, size_t limit)
{
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole read, so a peer that trickles bytes cannot extend it.
    auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    std::string text;
    char buffer[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // This also keeps a negative value from poll, which would take it as a wait without end.
        if (left <= 0)
            return std::nullopt;
        pollfd p { fd, POLLIN, 0 };
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return text;
        if (text.size() + static_cast<size_t>(n) <= limit)
            text.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace simdev
