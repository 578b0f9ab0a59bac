// The Darwin notify center over Unix datagram sockets.
//
// Every process of a device that observes at least one name binds
// "<pid>.sock" in <device root>/run/notify/, a folder only the device's
// owner can enter (0700). A post lists that folder and sends the name to
// every socket but its own; the receiver's main run loop reads its socket and
// calls the observers of that name. A post to the posting process itself is
// queued on its own run loop. Either way no observer runs inside the post.
//
// A post never waits for a receiver: a receiver whose queue is full (the
// kernel keeps about ten datagrams for it) is stopped or far behind, and
// that receiver loses this post, with one log line, while every other
// receiver gets it at once. A socket whose process is gone (connection refused, and its pid no longer
// exists) is removed by the poster that finds it. Settling, a tool of hosts
// and tests, still waits (with a send timeout) for a full queue.
//
// Unix socket addresses are limited to 108 bytes, while device roots may be
// longer, so every address goes through the open folder:
// "/proc/self/fd/<folder fd>/<socket name>".
//
// Without a device root the center serves the process alone. The center is
// bound to the device root in use when the first observer is added. Main
// thread only.
#include <CoreFoundation/CFDeviceRoot_np.h>
#include <CoreFoundation/CFNotificationCenterSettle_np.h>
#include <CoreFoundation/CFNotificationCenter_np.h>
#include <CoreFoundation/CFRunLoop_np.h>
#include <CoreFoundation/CFString_np.h>
#include <CoreFoundation/CFSystemLog_np.h>

#include <objc/NSObject.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char* kNotifyFolder = "/run/notify";
constexpr char kNotification = 'N';
constexpr char kQuestion = 'P';
constexpr char kAnswer = 'A';
// Longest a settle question waits for a receiver whose queue is full.
constexpr int kSendTimeoutSeconds = 3;
// Datagrams read in one run-loop turn, so one busy socket cannot starve
// the loop.
constexpr int kReadsPerTurn = 256;

double monotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool processExists(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The pid of an observer socket's name "<digits>.sock", or nullopt for any
// other file of the folder.
std::optional<pid_t> observerSocketPid(const char* name)
{
    const char* p = name;
    long pid = 0;
    while (*p >= '0' && *p <= '9') {
        pid = pid * 10 + (*p - '0');
        if (pid > 1L << 30)
            return std::nullopt;
        ++p;
    }
    if (p == name || std::strcmp(p, ".sock") != 0)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

// The address of `name` inside the folder open as `dirFd`.
std::optional<sockaddr_un> addressIn(int dirFd, const std::string& name)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    int n = std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d/%s", dirFd, name.c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof addr.sun_path)
        return std::nullopt;
    return addr;
}

// Opens the device's notify folder; creates it (0700) when asked.
int openNotifyFolder(bool create)
{
    std::optional<std::string> path = CFDeviceRootResolve_np(kNotifyFolder);
    if (!path)
        return -1;
    if (create) {
        std::optional<std::string> run = CFDeviceRootResolve_np("/run");
        if (run)
            ::mkdir(run->c_str(), 0755);
        if (::mkdir(path->c_str(), 0700) != 0 && errno != EEXIST) {
            CFSystemLogWrite_np("CFNotificationCenter: cannot create " + *path + ": " + std::strerror(errno));
            return -1;
        }
    }
    return ::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A blocking datagram socket for sending, with the post's send timeout.
int openSendSocket()
{
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval timeout {kSendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

enum class SendResult { sent, stale, full, failed };

// Sends one datagram to the socket `name` of the folder. A socket nobody
// listens on any more, or one that vanished, is reported stale.
// A socket nobody listens on any more, or one that vanished, is reported
// stale. With `wait` false a full queue is reported at once; otherwise the
// send waits for room up to the socket's send timeout.
SendResult sendDatagram(int sendFd, int dirFd, const std::string& name, const std::string& datagram,
                        bool wait = true)
{
    std::optional<sockaddr_un> addr = addressIn(dirFd, name);
    if (!addr)
        return SendResult::failed;
    for (;;) {
        ssize_t n = ::sendto(sendFd, datagram.data(), datagram.size(), MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT),
                             reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
        if (n >= 0)
            return SendResult::sent;
        if (errno == EINTR)
            continue;
        if (errno == ECONNREFUSED || errno == ENOENT)
            return SendResult::stale;
        if (!wait && (errno == EAGAIN || errno == EWOULDBLOCK))
            return SendResult::full;
        return SendResult::failed;
    }
}

// Lists the observer sockets of the folder: (file name, pid).
std::vector<std::pair<std::string, pid_t>> listObserverSockets(int dirFd)
{
    std::vector<std::pair<std::string, pid_t>> sockets;
    int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return sockets;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return sockets;
    }
    while (dirent* entry = ::readdir(dir)) {
        if (std::optional<pid_t> pid = observerSocketPid(entry->d_name))
            sockets.emplace_back(entry->d_name, *pid);
    }
    ::closedir(dir);
    return sockets;
}

// Removes a socket whose process is gone. A live pid keeps its file: it may
// be binding right now, or the pid was reused by a process that does not
// observe, and either way the file harms nobody.
void removeIfStale(int dirFd, const std::string& name, pid_t pid)
{
    if (!processExists(pid))
        ::unlinkat(dirFd, name.c_str(), 0);
}

} // namespace

// The process's one center, a runtime object of class
// "CFNotificationCenter" that is never released. Registrations and the
// socket live until exit.
struct __CFNotificationCenter : public NSObject {
    static Class class_();

    struct Observer {
        std::string name;
        // The center's own copy, handed to the callbacks; never released.
        CFStringRef nameObject;
        const void* observer;
        CFNotificationCallback callback;
    };

    std::vector<Observer> observers;
    bool socketTried = false;
    int socketFd = -1;
    int dirFd = -1;
    // Notifications handled since the last answer to a settle question.
    unsigned long handledSinceAnswer = 0;
    std::function<void()> settleHook;

    bool observes(const std::string& name) const
    {
        for (const Observer& o : observers) {
            if (o.name == name)
                return true;
        }
        return false;
    }

    void deliver(const std::string& name);
    void bindSocket();
    void readSocket();
    void answer(const std::string& question);
};

Class __CFNotificationCenter::class_()
{
    static Class cls = objc_registerCxxClass("CFNotificationCenter", NSObject::class_(),
                                             sizeof(__CFNotificationCenter),
                                             &ObjcCxxStorage<__CFNotificationCenter>::construct,
                                             &ObjcCxxStorage<__CFNotificationCenter>::destruct);
    return cls;
}

namespace {

__CFNotificationCenter& center()
{
    static auto* instance = objc_immortal(
        static_cast<__CFNotificationCenter*>(class_createInstance(__CFNotificationCenter::class_(), 0)));
    return *instance;
}

// Checks a name given to the center; logs and refuses a missing or too long
// one.
bool acceptName(CFStringRef name, const char* operation)
{
    if (!name) {
        CFSystemLogWrite_np(std::string(operation) + ": no notification name; ignored");
        return false;
    }
    if (name->length() > CFNotificationNameLimit) {
        CFSystemLogWrite_np(std::string(operation) + ": notification name of " + std::to_string(name->length()) +
                            " bytes is longer than " + std::to_string(CFNotificationNameLimit) + "; ignored");
        return false;
    }
    return true;
}

} // namespace

void __CFNotificationCenter::deliver(const std::string& name)
{
    ++handledSinceAnswer;
    // Indexed, so an observer added by a callback cannot invalidate the walk.
    for (size_t i = 0; i < observers.size(); ++i) {
        if (observers[i].name != name)
            continue;
        Observer o = observers[i];
        o.callback(this, const_cast<void*>(o.observer), o.nameObject, nullptr, nullptr);
    }
}

void __CFNotificationCenter::bindSocket()
{
    if (socketTried)
        return;
    socketTried = true;
    if (CFDeviceRoot_np().empty())
        return;
    dirFd = openNotifyFolder(true);
    if (dirFd < 0) {
        CFSystemLogWrite_np("CFNotificationCenter: no notify folder under " + CFDeviceRoot_np() +
                            "; notifications from other processes will not arrive");
        return;
    }
    std::string name = std::to_string(::getpid()) + ".sock";
    // A file of that name belonged to a dead process that had our pid.
    ::unlinkat(dirFd, name.c_str(), 0);
    std::optional<sockaddr_un> addr = addressIn(dirFd, name);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (!addr || fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        CFSystemLogWrite_np("CFNotificationCenter: cannot bind " + name + " under " + CFDeviceRoot_np() + ": " +
                            std::strerror(errno) + "; notifications from other processes will not arrive");
        if (fd >= 0)
            ::close(fd);
        return;
    }
    socketFd = fd;
    cf::RunLoop::main().addFd(socketFd, [this] { readSocket(); });
}

void __CFNotificationCenter::readSocket()
{
    char buffer[CFNotificationNameLimit + 256];
    for (int i = 0; i < kReadsPerTurn; ++i) {
        ssize_t n = ::recv(socketFd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (n == 0 || static_cast<size_t>(n) > sizeof buffer)
            continue;
        std::string text(buffer + 1, static_cast<size_t>(n) - 1);
        // Each delivery's temporaries end with it: a burst read in one turn
        // keeps no more alive than one notification does.
        AutoreleaseScope scope;
        if (buffer[0] == kNotification)
            deliver(text);
        else if (buffer[0] == kQuestion)
            answer(text);
    }
}

// Answers "<token> <reply socket name>" once everything read before it has
// been handled, which holds because datagrams are handled in order.
void __CFNotificationCenter::answer(const std::string& question)
{
    size_t space = question.find(' ');
    if (space == std::string::npos)
        return;
    std::string token = question.substr(0, space);
    std::string replyName = question.substr(space + 1);
    if (replyName.find('/') != std::string::npos || replyName.rfind("settle-", 0) != 0)
        return;
    if (settleHook) {
        std::function<void()> hook = settleHook;
        hook();
    }
    std::string datagram = std::string(1, kAnswer) + token + " " + std::to_string(::getpid()) + " " +
                           std::to_string(handledSinceAnswer);
    handledSinceAnswer = 0;
    int sendFd = openSendSocket();
    if (sendFd < 0)
        return;
    sendDatagram(sendFd, dirFd, replyName, datagram);
    ::close(sendFd);
}

CFNotificationCenterRef CFNotificationCenterGetDarwinNotifyCenter(void) { return &center(); }

void CFNotificationCenterAddObserver(CFNotificationCenterRef, const void* observer, CFNotificationCallback callback,
                                     CFStringRef name, const void*, CFNotificationSuspensionBehavior)
{
    if (!acceptName(name, "CFNotificationCenterAddObserver"))
        return;
    if (!callback) {
        CFSystemLogWrite_np("CFNotificationCenterAddObserver: no callback for " + name->str() + "; ignored");
        return;
    }
    __CFNotificationCenter& c = center();
    CFStringRef copy = __CFString::create(name->str());
    c.observers.push_back({name->str(), copy, observer, callback});
    c.bindSocket();
}

void CFNotificationCenterPostNotification(CFNotificationCenterRef, CFStringRef name, const void*, CFDictionaryRef,
                                          Boolean)
{
    if (!acceptName(name, "CFNotificationCenterPostNotification"))
        return;
    std::string text = name->str();
    __CFNotificationCenter& c = center();
    if (c.observes(text))
        cf::RunLoop::main().post([text] { center().deliver(text); });

    if (CFDeviceRoot_np().empty())
        return;
    int dirFd = openNotifyFolder(false);
    if (dirFd < 0)
        return;
    int sendFd = openSendSocket();
    if (sendFd < 0) {
        ::close(dirFd);
        return;
    }
    std::string datagram = std::string(1, kNotification) + text;
    pid_t self = ::getpid();
    for (auto& [socketName, pid] : listObserverSockets(dirFd)) {
        if (pid == self)
            continue;
        switch (sendDatagram(sendFd, dirFd, socketName, datagram, false)) {
        case SendResult::sent:
            break;
        case SendResult::stale:
            removeIfStale(dirFd, socketName, pid);
            break;
        case SendResult::full:
            CFSystemLogWrite_np("CFNotificationCenterPostNotification: " + text + " dropped for process " +
                                std::to_string(pid) + ": its queue is full");
            break;
        case SendResult::failed:
            CFSystemLogWrite_np("CFNotificationCenterPostNotification: " + text + " not delivered to process " +
                                std::to_string(pid) + ": " + std::strerror(errno));
            break;
        }
    }
    ::close(sendFd);
    ::close(dirFd);
}

namespace cfnotify {

namespace {

// One settling client: a reply socket in the notify folder.
class SettleClient {
public:
    explicit SettleClient(int dirFd) : dirFd_(dirFd)
    {
        static unsigned serial = 0;
        replyName_ = "settle-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".reply";
        ::unlinkat(dirFd_, replyName_.c_str(), 0);
        std::optional<sockaddr_un> addr = addressIn(dirFd_, replyName_);
        replyFd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (!addr || replyFd_ < 0 || ::bind(replyFd_, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
            CFSystemLogWrite_np("cfnotify::settleAll: cannot bind a reply socket: " +
                                std::string(std::strerror(errno)));
            if (replyFd_ >= 0)
                ::close(replyFd_);
            replyFd_ = -1;
        }
        sendFd_ = openSendSocket();
    }
    ~SettleClient()
    {
        if (replyFd_ >= 0) {
            ::close(replyFd_);
            ::unlinkat(dirFd_, replyName_.c_str(), 0);
        }
        if (sendFd_ >= 0)
            ::close(sendFd_);
    }
    SettleClient(const SettleClient&) = delete;
    SettleClient& operator=(const SettleClient&) = delete;

    bool ready() const { return replyFd_ >= 0 && sendFd_ >= 0; }

    // One round: asks everyone, waits for every answer. nullopt on timeout;
    // otherwise whether every answerer was quiet.
    std::optional<bool> round(unsigned token, double deadline)
    {
        std::set<pid_t> waiting;
        std::string question = std::string(1, kQuestion) + std::to_string(token) + " " + replyName_;
        pid_t self = ::getpid();
        for (auto& [socketName, pid] : listObserverSockets(dirFd_)) {
            if (pid == self)
                continue;
            switch (sendDatagram(sendFd_, dirFd_, socketName, question)) {
            case SendResult::sent:
                waiting.insert(pid);
                break;
            case SendResult::stale:
                removeIfStale(dirFd_, socketName, pid);
                break;
            case SendResult::full:
            case SendResult::failed:
                if (processExists(pid))
                    return std::nullopt;
                break;
            }
        }
        bool quiet = true;
        std::string prefix = std::to_string(token) + " ";
        while (!waiting.empty()) {
            double left = deadline - monotonicSeconds();
            if (left <= 0)
                return std::nullopt;
            pollfd p {replyFd_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min(left, 0.05) * 1000) + 1);
            char buffer[256];
            ssize_t n;
            while ((n = ::recv(replyFd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
                std::string text(buffer, static_cast<size_t>(n));
                if (text.empty() || text[0] != kAnswer || text.compare(1, prefix.size(), prefix) != 0)
                    continue;
                long pid = 0;
                unsigned long handled = 0;
                if (std::sscanf(text.c_str() + 1 + prefix.size(), "%ld %lu", &pid, &handled) != 2)
                    continue;
                if (waiting.erase(static_cast<pid_t>(pid)) && handled != 0)
                    quiet = false;
            }
            // A process that died after the question will not answer.
            for (auto it = waiting.begin(); it != waiting.end();) {
                if (processExists(*it))
                    ++it;
                else
                    it = waiting.erase(it);
            }
        }
        return quiet;
    }

private:
    int dirFd_;
    int replyFd_ = -1;
    int sendFd_ = -1;
    std::string replyName_;
};

// Removes the reply sockets of settling processes that are gone.
void removeStaleReplySockets(int dirFd)
{
    int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return;
    }
    std::vector<std::string> stale;
    while (dirent* entry = ::readdir(dir)) {
        long pid = 0;
        if (std::sscanf(entry->d_name, "settle-%ld-", &pid) == 1 && !processExists(static_cast<pid_t>(pid)))
            stale.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : stale)
        ::unlinkat(dirFd, name.c_str(), 0);
}

} // namespace

bool settleAll(double timeoutSeconds)
{
    if (CFDeviceRoot_np().empty())
        return true;
    int dirFd = openNotifyFolder(false);
    if (dirFd < 0)
        return true;
    removeStaleReplySockets(dirFd);
    double deadline = monotonicSeconds() + (timeoutSeconds > 0 ? timeoutSeconds : 0);
    bool settled = false;
    {
        SettleClient client(dirFd);
        for (unsigned token = 1; client.ready(); ++token) {
            std::optional<bool> quiet = client.round(token, deadline);
            if (!quiet)
                break;
            if (*quiet) {
                settled = true;
                break;
            }
        }
    }
    ::close(dirFd);
    return settled;
}

void setSettleHook(std::function<void()> hook) { center().settleHook = std::move(hook); }

} // namespace cfnotify
