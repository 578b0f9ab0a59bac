// The Darwin notify center over Unix datagram sockets.
//
// Every process of a device that observes at least one name binds
// "<pid>.sock" in <device root>/run/notify/, a folder only the device's
// owner can enter (0700), and records each name it observes in the folder's
// registry (CFNotifyRegistry.h), a table every process of the device maps.
// A post reads the registry and sends the name only to the processes that
// observe it, over a datagram socket connected to each of them and kept
// open; the receiver's main run loop reads its socket and calls the
// observers of that name. A post to the posting process itself is queued on
// its own run loop. Either way no observer runs inside the post.
//
// A process registers a name only after its socket is bound, so a poster
// that finds the name finds the socket too. A post that starts after
// AddObserver returned reaches the new observer; one that runs at the same
// moment may or may not, as with any two things that happen at once.
//
// A post never waits for a receiver: a receiver whose queue is full (the
// kernel keeps about ten datagrams for it) is stopped or far behind, and
// that receiver loses this post, with one log line, while every other
// receiver gets it at once. A socket whose process is gone (connection
// refused, and its pid no longer exists) is removed, with the process's
// registrations, by the poster that finds it; a process that joins the
// center removes those of every process that is gone. Settling, a tool of
// hosts and tests, still asks every socket of the folder and waits (with a
// send timeout) for a full queue.
//
// Unix socket addresses are limited to 108 bytes, while device roots may be
// longer, so every address goes through the open folder:
// "/proc/self/fd/<folder fd>/<socket name>".
//
// Without a device root the center serves the process alone. The center is
// bound to the device root in use when the first observer is added; posts
// go to the device root in use at the time of the post, whose folder is
// kept open until the root changes or the folder is removed. Main thread
// only.
#include <CoreFoundation/CFDeviceRoot_np.h>
#include <CoreFoundation/CFNotificationCenterRegistry_np.h>
#include <CoreFoundation/CFNotificationCenterSettle_np.h>
#include <CoreFoundation/CFNotificationCenter_np.h>
#include <CoreFoundation/CFRunLoop_np.h>
#include <CoreFoundation/CFString_np.h>
#include <CoreFoundation/CFSystemLog_np.h>

#include <objc/NSObject.h>

#include "CFNotifyRegistry.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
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

std::string socketNameOf(pid_t pid) { return std::to_string(pid) + ".sock"; }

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

// A blocking datagram socket for sending, with the settle send timeout.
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

// Sends one datagram to the socket `name` of the folder, waiting for room
// up to the socket's send timeout. A socket nobody listens on any more, or
// one that vanished, is reported stale.
SendResult sendDatagram(int sendFd, int dirFd, const std::string& name, const std::string& datagram)
{
    std::optional<sockaddr_un> addr = addressIn(dirFd, name);
    if (!addr)
        return SendResult::failed;
    for (;;) {
        ssize_t n = ::sendto(sendFd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
        if (n >= 0)
            return SendResult::sent;
        if (errno == EINTR)
            continue;
        if (errno == ECONNREFUSED || errno == ENOENT)
            return SendResult::stale;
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

// One device's notify folder as this process uses it: the folder, its
// registry and the sockets connected to its observers, all kept open.
class DeviceFolder {
public:
    // The folder of the device root in use now; nullptr when it does not
    // exist (and `create` is false) or cannot be opened.
    static std::unique_ptr<DeviceFolder> open(bool create)
    {
        int dirFd = openNotifyFolder(create);
        if (dirFd < 0)
            return nullptr;
        std::unique_ptr<DeviceFolder> folder(new DeviceFolder(CFDeviceRoot_np(), dirFd));
        if (!folder->registry_.open(dirFd)) {
            CFSystemLogWrite_np("CFNotificationCenter: cannot open the registry of notifications under " +
                                folder->root_ + ": " + std::strerror(errno));
            return nullptr;
        }
        folder->sendFd_ = openSendSocket();
        return folder;
    }

    ~DeviceFolder()
    {
        for (auto& [pid, fd] : connections_)
            ::close(fd);
        if (sendFd_ >= 0)
            ::close(sendFd_);
        ::close(dirFd_);
    }
    DeviceFolder(const DeviceFolder&) = delete;
    DeviceFolder& operator=(const DeviceFolder&) = delete;

    const std::string& root() const { return root_; }
    int dirFd() const { return dirFd_; }
    int sendFd() const { return sendFd_; }
    cfnotify::Registry& registry() { return registry_; }

    // Whether this is the folder posts to `root` go to now: the same root,
    // and the folder was not removed since it was opened.
    bool serves(const std::string& root) const { return root_ == root && !registry_.removed(); }

    // Sends one datagram to the observing process `pid` without waiting.
    SendResult send(pid_t pid, const std::string& datagram)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            int fd = connection(pid);
            if (fd == -2)
                return SendResult::stale;
            if (fd < 0)
                return SendResult::failed;
            ssize_t n;
            do {
                n = ::send(fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            } while (n < 0 && errno == EINTR);
            if (n >= 0)
                return SendResult::sent;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return SendResult::full;
            if (errno != ECONNREFUSED && errno != ENOTCONN && errno != ECONNRESET)
                return SendResult::failed;
            // The socket this one was connected to is closed: its process
            // ended, or bound a new one after a restart under the same pid.
            // One new connection tells which.
            forget(pid);
        }
        return SendResult::stale;
    }

    // Removes the socket and the registrations of `pid` once its process is
    // gone.
    void removeIfGone(pid_t pid)
    {
        if (processExists(pid))
            return;
        forget(pid);
        registry_.removeProcess(pid);
        ::unlinkat(dirFd_, socketNameOf(pid).c_str(), 0);
    }

    // Removes what every process that is gone left in the folder.
    void sweep()
    {
        for (pid_t pid : registry_.processes())
            removeIfGone(pid);
    }

    // Closes the connections to processes that no longer observe anything,
    // whenever the registry changed since the last look.
    void prune()
    {
        uint32_t generation = registry_.generation();
        if (generation == prunedAt_)
            return;
        prunedAt_ = generation;
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (registry_.hasProcess(it->first)) {
                ++it;
            } else {
                ::close(it->second);
                it = connections_.erase(it);
            }
        }
    }

private:
    DeviceFolder(std::string root, int dirFd) : root_(std::move(root)), dirFd_(dirFd) { }

    // The socket connected to `pid`'s, made on first use: -2 when that
    // socket is gone or nobody listens on it, -1 on any other failure.
    int connection(pid_t pid)
    {
        auto found = connections_.find(pid);
        if (found != connections_.end())
            return found->second;
        std::optional<sockaddr_un> addr = addressIn(dirFd_, socketNameOf(pid));
        int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (!addr || fd < 0) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
            int error = errno;
            ::close(fd);
            errno = error;
            return error == ECONNREFUSED || error == ENOENT ? -2 : -1;
        }
        connections_.emplace(pid, fd);
        return fd;
    }

    void forget(pid_t pid)
    {
        auto found = connections_.find(pid);
        if (found == connections_.end())
            return;
        ::close(found->second);
        connections_.erase(found);
    }

    std::string root_;
    int dirFd_;
    int sendFd_ = -1;
    cfnotify::Registry registry_;
    std::map<pid_t, int> connections_;
    uint32_t prunedAt_ = 0;
};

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
    // The folder of the device this process observes on, where its socket
    // is; and the folder of another device root that posts went to last.
    std::unique_ptr<DeviceFolder> home;
    std::unique_ptr<DeviceFolder> elsewhere;
    bool registryFullLogged = false;
    // Notifications handled since the last answer to a settle question.
    unsigned long handledSinceAnswer = 0;
    unsigned long datagramsRead = 0;
    std::function<void()> settleHook;

    bool observes(const std::string& name) const
    {
        for (const Observer& o : observers) {
            if (o.name == name)
                return true;
        }
        return false;
    }

    DeviceFolder* postingFolder();
    void deliver(const std::string& name);
    void bindSocket();
    void registerName(const std::string& name);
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

// The folder of the device root in use now, opened once and kept; nullptr
// without a root or before anyone on that device observes.
DeviceFolder* __CFNotificationCenter::postingFolder()
{
    const std::string& root = CFDeviceRoot_np();
    if (root.empty())
        return nullptr;
    if (home && home->serves(root))
        return home.get();
    if (!elsewhere || !elsewhere->serves(root))
        elsewhere = DeviceFolder::open(false);
    return elsewhere.get();
}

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
    home = DeviceFolder::open(true);
    if (!home) {
        CFSystemLogWrite_np("CFNotificationCenter: no notify folder under " + CFDeviceRoot_np() +
                            "; notifications from other processes will not arrive");
        return;
    }
    home->sweep();
    // Registrations and a socket under our pid belonged to a dead process
    // that had it.
    pid_t self = ::getpid();
    home->registry().removeProcess(self);
    std::string name = socketNameOf(self);
    ::unlinkat(home->dirFd(), name.c_str(), 0);
    std::optional<sockaddr_un> addr = addressIn(home->dirFd(), name);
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
    for (const Observer& o : observers)
        registerName(o.name);
}

// Records in the registry that this process observes `name`; only once the
// socket is bound, so whoever finds the name can reach the socket.
void __CFNotificationCenter::registerName(const std::string& name)
{
    if (socketFd < 0 || home->registry().add(::getpid(), cfnotify::Registry::hashOf(name)))
        return;
    if (!registryFullLogged) {
        registryFullLogged = true;
        CFSystemLogWrite_np("CFNotificationCenter: the registry of notifications under " + home->root() +
                            " is full; " + name + " and later names will not arrive from other processes");
    }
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
        ++datagramsRead;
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
    if (home->sendFd() >= 0)
        sendDatagram(home->sendFd(), home->dirFd(), replyName, datagram);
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
    bool known = c.observes(name->str());
    CFStringRef copy = __CFString::create(name->str());
    c.observers.push_back({name->str(), copy, observer, callback});
    if (!c.socketTried)
        c.bindSocket();
    else if (!known)
        c.registerName(name->str());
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

    DeviceFolder* folder = c.postingFolder();
    if (!folder)
        return;
    // Each observing process once, in the registry's order.
    pid_t self = ::getpid();
    std::vector<pid_t> receivers;
    folder->registry().forEachObserver(cfnotify::Registry::hashOf(text), [&](pid_t pid) {
        if (pid != self && std::find(receivers.begin(), receivers.end(), pid) == receivers.end())
            receivers.push_back(pid);
    });
    std::string datagram = std::string(1, kNotification) + text;
    for (pid_t pid : receivers) {
        switch (folder->send(pid, datagram)) {
        case SendResult::sent:
            break;
        case SendResult::stale:
            folder->removeIfGone(pid);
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
    folder->prune();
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

std::vector<pid_t> observingProcesses(const std::string& name)
{
    std::vector<pid_t> pids;
    DeviceFolder* folder = center().postingFolder();
    if (!folder)
        return pids;
    pid_t self = ::getpid();
    folder->registry().forEachObserver(Registry::hashOf(name), [&](pid_t pid) {
        if (pid != self && std::find(pids.begin(), pids.end(), pid) == pids.end())
            pids.push_back(pid);
    });
    return pids;
}

unsigned long datagramsRead() { return center().datagramsRead; }

} // namespace cfnotify
