// The notify center's sockets and folder; see CFNotifyTransport.h.
#include "CFNotifyTransport.h"

#include <CoreFoundation/CFDeviceRoot_np.h>
#include <CoreFoundation/CFSystemLog_np.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace cfnotify {

namespace {

constexpr const char* kNotifyFolder = "/run/notify";
// Longest a settle question waits for a receiver whose queue is full.
constexpr int kSendTimeoutSeconds = 3;

// The pid of an observer socket's name "<digits>.sock", or nullopt for any
// other file of the folder.
std::optional<pid_t> observerSocketPid(const char* name)
{
    const char* p = name;
    long pid = 0;
    while (*p >= '0' && *p <= '9') {
        pid = pid * 10 + (*p - '0');
        // Stopping here, before the next multiplication by 10, keeps a long run of digits from
        // overflowing.
        if (pid > 1L << 30)
            return std::nullopt;
        ++p;
    }
    // At least one digit must come first and nothing may follow the suffix: "412.sock" gives 412,
    // while ".sock" and "412.sock.old" are refused.
    if (p == name || std::strcmp(p, ".sock") != 0)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

} // namespace

// Signal 0 delivers nothing and only tests for the process; EPERM means that it exists but may not
// be signalled. The test for pid > 0 matters because kill takes 0 and negative values as process
// groups.
bool processExists(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::string socketNameOf(pid_t pid) { return std::to_string(pid) + ".sock"; }

std::optional<sockaddr_un> addressIn(int dirFd, const std::string& name)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // Gives for instance "/proc/self/fd/7/412.sock", which resolves only while dirFd stays open in
    // this process. snprintf returns the length it needed, so a name that does not fit is refused
    // below, not cut to another name.
    int n = std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d/%s", dirFd, name.c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof addr.sun_path)
        return std::nullopt;
    return addr;
}

int openNotifyFolder(bool create)
{
    std::optional<std::string> path = CFDeviceRootResolve_np(kNotifyFolder);
    if (!path)
        return -1;
    if (create) {
        std::optional<std::string> run = CFDeviceRootResolve_np("/run");
        // The result is not checked: "/run" usually exists already, and if it could not be made,
        // the next mkdir fails and reports it.
        if (run)
            ::mkdir(run->c_str(), 0755);
        if (::mkdir(path->c_str(), 0700) != 0 && errno != EEXIST) {
            CFSystemLogWrite_np("CFNotificationCenter: cannot create " + *path + ": " + std::strerror(errno));
            return -1;
        }
    }
    return ::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int openSendSocket()
{
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Bounds the wait in sendDatagram. The connected sockets of DeviceFolder do not depend on it,
    // as they send with MSG_DONTWAIT.
    timeval timeout { kSendTimeoutSeconds, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

int bindSocketIn(int dirFd, const std::string& name)
{
    ::unlinkat(dirFd, name.c_str(), 0);
    // The unlink above has to come first: bind fails with EADDRINUSE on a name that exists, even
    // when it is only the leftover of a dead process.
    std::optional<sockaddr_un> addr = addressIn(dirFd, name);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (!addr || fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        // Kept aside because close may change errno, which callers put in their log message.
        int error = errno;
        if (fd >= 0)
            ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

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
        // Refused means that the file is there but no socket is bound to it any more; ENOENT means
        // that the file itself has gone.
        if (errno == ECONNREFUSED || errno == ENOENT)
            return SendResult::stale;
        return SendResult::failed;
    }
}

std::vector<std::string> folderEntries(int dirFd)
{
    std::vector<std::string> names;
    // Opens the folder anew instead of using dirFd: closedir closes the descriptor it was given,
    // and reading moves its position. "." and ".." are among the names returned, so callers pick
    // entries by pattern.
    int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return names;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return names;
    }
    while (dirent* entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

std::vector<std::pair<std::string, pid_t>> listObserverSockets(int dirFd)
{
    std::vector<std::pair<std::string, pid_t>> sockets;
    for (std::string& name : folderEntries(dirFd)) {
        if (std::optional<pid_t> pid = observerSocketPid(name.c_str()))
            sockets.emplace_back(std::move(name), *pid);
    }
    return sockets;
}

void removeIfStale(int dirFd, const std::string& name, pid_t pid)
{
    if (!processExists(pid))
        ::unlinkat(dirFd, name.c_str(), 0);
}

std::unique_ptr<DeviceFolder> DeviceFolder::open(bool create)
{
    int dirFd = openNotifyFolder(create);
    if (dirFd < 0)
        return nullptr;
    // From here the folder object owns dirFd, so the early return below closes both descriptors
    // through the destructor.
    std::unique_ptr<DeviceFolder> folder(new DeviceFolder(CFDeviceRoot_np(), dirFd));
    folder->sendFd_ = openSendSocket();
    Registry::Join joined = folder->registry_.join(dirFd);
    if (joined == Registry::Join::failed) {
        CFSystemLogWrite_np("CFNotificationCenter: cannot open the registry of notifications under " + folder->root_
                            + ": " + std::strerror(errno));
        return nullptr;
    }
    if (joined == Registry::Join::made)
        folder->madeTable();
    return folder;
}

// Goes from the cheapest check to the dearest: a stat of the registry file, whether the folder
// still exists, a new read of the file, and only then a join.
DeviceFolder::Refresh DeviceFolder::refresh()
{
    if (registry_.fileUnchanged(dirFd_))
        return Refresh::same;
    struct stat folder { };
    // An open descriptor keeps a removed folder alive, so fstat still succeeds; a link count of 0
    // is what shows the removal.
    if (::fstat(dirFd_, &folder) != 0 || folder.st_nlink == 0)
        return Refresh::gone;
    if (registry_.confirm(dirFd_))
        return Refresh::same;
    switch (registry_.join(dirFd_)) {
    case Registry::Join::failed:
        CFSystemLogWrite_np("CFNotificationCenter: cannot open the registry of notifications under " + root_ + ": "
                            + std::strerror(errno));
        return Refresh::gone;
    case Registry::Join::made:
        madeTable();
        return Refresh::rejoined;
    case Registry::Join::attached:
        // The one who made it told the others; some may not have joined yet.
        settling_ = true;
        return Refresh::rejoined;
    }
    return Refresh::same;
}

void DeviceFolder::madeTable()
{
    settling_ = true;
    std::string datagram(1, kRejoin);
    for (pid_t pid : everyProcess()) {
        // Only a stale send leads to a removal, and removeIfGone checks the pid once more. A
        // receiver that is full or fails otherwise keeps its socket and slots.
        if (send(pid, datagram) == SendResult::stale)
            removeIfGone(pid);
    }
}

std::vector<pid_t> DeviceFolder::everyProcess() const
{
    std::vector<pid_t> pids;
    pid_t self = ::getpid();
    for (auto& [name, pid] : listObserverSockets(dirFd_)) {
        if (pid != self)
            pids.push_back(pid);
    }
    return pids;
}

std::vector<pid_t> DeviceFolder::targetsOf(const std::string& name, bool& rejoined)
{
    std::vector<pid_t> pids;
    pid_t self = ::getpid();
    bool whole = registry_.forEachObserver(Registry::hashOf(name), [&](pid_t pid) {
        // One process can hold several slots of the same hash, when two of its names collide. It
        // must still get the post once, since it calls its observers by the name it reads.
        if (pid != self && std::find(pids.begin(), pids.end(), pid) == pids.end())
            pids.push_back(pid);
    });
    if (!whole) {
        CFSystemLogWrite_np("CFNotificationCenter: the registry of notifications under " + root_
                            + " is damaged; making a new one");
        // `replace` is needed because the registry file still names the damaged table, and a plain
        // join could attach it again. If no new table can be had, this post still reaches every
        // process.
        if (registry_.join(dirFd_, true) != Registry::Join::failed) {
            rejoined = true;
            madeTable();
        }
        return everyProcess();
    }
    if (registry_.overflowed())
        return everyProcess();
    if (settling_) {
        std::vector<pid_t> every = everyProcess();
        // While even one process with a socket has no slot, the post goes to all of them. Once
        // none is missing the flag falls, and later posts no longer list the folder.
        if (std::any_of(every.begin(), every.end(), [&](pid_t pid) { return !registry_.hasProcess(pid); }))
            return every;
        settling_ = false;
    }
    return pids;
}

DeviceFolder::~DeviceFolder()
{
    for (auto& [pid, fd] : connections_)
        ::close(fd);
    if (sendFd_ >= 0)
        ::close(sendFd_);
    ::close(dirFd_);
}

// Reads the registry alone: unlike targetsOf, it neither falls back to every process nor replaces
// a table.
std::vector<pid_t> DeviceFolder::observersOf(const std::string& name) const
{
    std::vector<pid_t> pids;
    pid_t self = ::getpid();
    registry_.forEachObserver(Registry::hashOf(name), [&](pid_t pid) {
        if (pid != self && std::find(pids.begin(), pids.end(), pid) == pids.end())
            pids.push_back(pid);
    });
    return pids;
}

SendResult DeviceFolder::send(pid_t pid, const std::string& datagram)
{
    // The first attempt may use a cached connection whose far end has closed. The second connects
    // by name again and so reaches a socket newly bound under the same pid; if that is refused
    // too, the result is stale.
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
        // The datagram is dropped here, not kept for later, so one slow receiver cannot hold up a
        // post to the others.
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

void DeviceFolder::removeIfGone(pid_t pid)
{
    if (processExists(pid))
        return;
    forget(pid);
    registry_.removeProcess(pid);
    ::unlinkat(dirFd_, socketNameOf(pid).c_str(), 0);
}

void DeviceFolder::sweep()
{
    // processes() returns a list of its own, so slots can be freed during the walk.
    for (pid_t pid : registry_.processes())
        removeIfGone(pid);
}

void DeviceFolder::prune()
{
    uint32_t generation = registry_.generation();
    if (generation == prunedAt_)
        return;
    // Stores the value read before the scan: a change made during the scan leaves the generation
    // different, and the next call looks again.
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

int DeviceFolder::connection(pid_t pid)
{
    auto found = connections_.find(pid);
    // A cached socket is returned untested. It stays tied to the socket it was connected to, not
    // to the name, so send() finds out when that one has closed and calls forget().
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
        // -2 lets send() report the process as stale, which makes callers check whether it is
        // gone; other errors say nothing about that. A failed connect is not cached.
        return error == ECONNREFUSED || error == ENOENT ? -2 : -1;
    }
    connections_.emplace(pid, fd);
    return fd;
}

void DeviceFolder::forget(pid_t pid)
{
    auto found = connections_.find(pid);
    // Finding none is normal: removeIfGone also passes pids this process never connected to.
    if (found == connections_.end())
        return;
    ::close(found->second);
    connections_.erase(found);
}

} // namespace cfnotify
