// The datagram transport under the Darwin notify center.
//
// Every process of a device that observes at least one name binds
// "<pid>.sock" in <device root>/run/notify/, a folder only the device's
// owner can enter (0700), and records each name it observes in the
// device's registry (CFNotifyRegistry.h). A poster reads the registry and
// sends to the observers over datagram sockets connected to each of them
// and kept open. A datagram is one kind byte and its text.
//
// A registry that cannot be trusted to name every observer sends a post to
// every socket of the folder instead: one that overflowed, one found
// damaged, and one this process has just joined in place of another until
// every socket's process is recorded in it. A process that makes a new
// table tells every socket to join it again ('R'), and a process that
// finds the registry file naming another table joins that one and records
// its names there.
//
// A post never waits for a receiver: a receiver whose queue is full (the
// kernel keeps about ten datagrams for it) is stopped or far behind, and
// loses that datagram. A socket whose process is gone (connection refused,
// and its pid no longer exists) is removed, with the process's
// registrations, by the poster that finds it; a process that joins the
// center removes those of every process that is gone.
//
// Unix socket addresses are limited to 108 bytes, while device roots may be
// longer, so every address goes through the open folder:
// "/proc/self/fd/<folder fd>/<socket name>".
#pragma once

#include "CFNotifyRegistry.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>
#include <sys/un.h>

namespace cfnotify {

// The kinds of datagram, its first byte.
constexpr char kNotification = 'N';
constexpr char kQuestion = 'P';
constexpr char kAnswer = 'A';
constexpr char kRejoin = 'R';

bool processExists(pid_t pid);

// The file name of the observer socket of `pid`.
std::string socketNameOf(pid_t pid);

// The address of `name` inside the folder open as `dirFd`.
std::optional<sockaddr_un> addressIn(int dirFd, const std::string& name);

// Opens the device's notify folder; creates it (0700) when asked.
int openNotifyFolder(bool create);

// A blocking datagram socket for sending, which waits for room in a full
// queue for a few seconds at the most.
int openSendSocket();

// Binds a non-blocking datagram socket as `name` in the folder open as
// `dirFd`, replacing any file of that name. -1, with errno set, when it
// cannot.
int bindSocketIn(int dirFd, const std::string& name);

enum class SendResult { sent, stale, full, failed };

// Sends one datagram to the socket `name` of the folder, waiting for room
// up to the socket's send timeout. A socket nobody listens on any more, or
// one that vanished, is reported stale.
SendResult sendDatagram(int sendFd, int dirFd, const std::string& name, const std::string& datagram);

// The names of every entry of the folder open as `dirFd`; none when it
// cannot be listed.
std::vector<std::string> folderEntries(int dirFd);

// Lists the observer sockets of the folder: (file name, pid).
std::vector<std::pair<std::string, pid_t>> listObserverSockets(int dirFd);

// Removes a socket whose process is gone. A live pid keeps its file: it may
// be binding right now, or the pid was reused by a process that does not
// observe, and either way the file harms nobody.
void removeIfStale(int dirFd, const std::string& name, pid_t pid);

// One device's notify folder as this process uses it: the folder, its
// registry and the sockets connected to its observers, all kept open.
class DeviceFolder {
public:
    // The folder of the device root in use now; nullptr when it does not
    // exist (and `create` is false) or cannot be opened.
    static std::unique_ptr<DeviceFolder> open(bool create);

    ~DeviceFolder();
    DeviceFolder(const DeviceFolder&) = delete;
    DeviceFolder& operator=(const DeviceFolder&) = delete;

    const std::string& root() const { return root_; }
    int dirFd() const { return dirFd_; }
    int sendFd() const { return sendFd_; }
    Registry& registry() { return registry_; }

    enum class Refresh { same, rejoined, gone };
    // Before a post, and when told to join again: checks the registry file
    // (one stat) and, when it no longer names the table in use, joins the
    // one it names now or makes one. `gone` when the folder itself was
    // removed (the device's run folder was cleared) or no table can be
    // had; `rejoined` when this process's names must be recorded again.
    Refresh refresh();

    // The processes, other than this one, recorded as observing `name`, each
    // once, in the registry's order.
    std::vector<pid_t> observersOf(const std::string& name) const;

    // The processes, other than this one, that a post of `name` goes to:
    // its observers, or every process with a socket in the folder while the
    // registry cannot be trusted. A table found damaged is replaced first,
    // and `rejoined` set: this process's names must be recorded again.
    std::vector<pid_t> targetsOf(const std::string& name, bool& rejoined);

    // Sends one datagram to the observing process `pid` without waiting.
    SendResult send(pid_t pid, const std::string& datagram);

    // Removes the socket and the registrations of `pid` once its process is
    // gone.
    void removeIfGone(pid_t pid);

    // Removes what every process that is gone left in the folder.
    void sweep();

    // Closes the connections to processes that no longer observe anything,
    // whenever the registry changed since the last look.
    void prune();

private:
    DeviceFolder(std::string root, int dirFd) : root_(std::move(root)), dirFd_(dirFd) { }

    // The socket connected to `pid`'s, made on first use: -2 when that
    // socket is gone or nobody listens on it, -1 on any other failure.
    int connection(pid_t pid);
    void forget(pid_t pid);
    // After this process made a new table: every other socket of the
    // folder is told to join again, and posts go to every socket until each
    // one's process is recorded.
    void madeTable();
    // Every observer socket's process but this one's.
    std::vector<pid_t> everyProcess() const;

    std::string root_;
    int dirFd_;
    int sendFd_ = -1;
    Registry registry_;
    std::map<pid_t, int> connections_;
    uint32_t prunedAt_ = 0;
    // The table was joined anew and may not yet hold every observer.
    bool settling_ = false;
};

} // namespace cfnotify
