// The Darwin notify center: the process's one center object, its
// observers, and the API calls.
//
// A post reads the device's registry (CFNotifyRegistry.h) and sends the
// name only to the processes that observe it, over the transport of
// CFNotifyTransport.h; the receiver's main run loop reads its socket and
// calls the observers of that name. A post to the posting process itself is
// queued on its own run loop. Either way no observer runs inside the post.
// A receiver whose queue is full loses the post, with one log line, while
// every other receiver gets it at once.
//
// A process registers a name only after its socket is bound, so a poster
// that finds the name finds the socket too. A process whose registry was
// replaced (its file removed or rewritten, or the table found damaged)
// records its names again in the table the file names now; a registry
// that cannot say who observes a name sends the post to every process of
// the device instead (CFNotifyTransport.h), so no post is lost to it. A post that starts after
// AddObserver returned reaches the new observer; one that runs at the same
// moment may or may not, as with any two things that happen at once.
// Between notifications the run loop also answers the questions of
// settling processes (CFNotifySettle.h).
//
// Without a device root the center serves the process alone. The center is
// bound to the device root in use when the first observer is added; posts
// go to the device root in use at the time of the post, whose folder is
// kept open until the root changes or the folder is removed. Main thread
// only.
#include <CoreFoundation/CFDeviceRoot_np.h>
#include <CoreFoundation/CFHost_np.h>
#include <CoreFoundation/CFNotificationCenter_np.h>
#include <CoreFoundation/CFRunLoop_np.h>
#include <CoreFoundation/CFString_np.h>
#include <CoreFoundation/CFSystemLog_np.h>

#include <objc/NSObject.h>

#include "CFNotifySettle.h"
#include "CFNotifyTransport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

using cfnotify::DeviceFolder;
using cfnotify::SendResult;

namespace {

// Datagrams read in one run-loop turn, so one busy socket cannot starve
// the loop.
constexpr int kReadsPerTurn = 256;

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
    // Records every observed name again, in a table joined anew.
    void registerAll();
    void readSocket();
    void answer(const std::string& question);
};

OBJC_IMPLEMENT_ON_DEMAND_AS(__CFNotificationCenter, "CFNotificationCenter", NSObject, nullptr)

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
    if (name->byteLength() > CFNotificationNameLimit) {
        CFSystemLogWrite_np(std::string(operation) + ": notification name of " + std::to_string(name->byteLength())
                            + " bytes is longer than " + std::to_string(CFNotificationNameLimit) + "; ignored");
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
    if (home && home->root() == root) {
        DeviceFolder::Refresh refresh = home->refresh();
        if (refresh == DeviceFolder::Refresh::rejoined)
            registerAll();
        if (refresh != DeviceFolder::Refresh::gone)
            return home.get();
    }
    if (!elsewhere || elsewhere->root() != root || elsewhere->refresh() == DeviceFolder::Refresh::gone)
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
        CFSystemLogWrite_np("CFNotificationCenter: no notify folder under " + CFDeviceRoot_np()
                            + "; notifications from other processes will not arrive");
        return;
    }
    home->sweep();
    // Registrations and a socket under our pid belonged to a dead process
    // that had it.
    pid_t self = ::getpid();
    home->registry().removeProcess(self);
    std::string name = cfnotify::socketNameOf(self);
    int fd = cfnotify::bindSocketIn(home->dirFd(), name);
    if (fd < 0) {
        CFSystemLogWrite_np("CFNotificationCenter: cannot bind " + name + " under " + CFDeviceRoot_np() + ": "
                            + std::strerror(errno) + "; notifications from other processes will not arrive");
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
        CFSystemLogWrite_np("CFNotificationCenter: the registry of notifications under " + home->root() + " is full at "
                            + name + "; posts there now go to every process");
    }
}

void __CFNotificationCenter::registerAll()
{
    registryFullLogged = false;
    for (size_t i = 0; i < observers.size(); ++i) {
        if (!observers[i].name.empty()
            && !std::any_of(observers.begin(), observers.begin() + i,
                            [&](const Observer& o) { return o.name == observers[i].name; }))
            registerName(observers[i].name);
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
        if (buffer[0] == cfnotify::kNotification)
            deliver(text);
        else if (buffer[0] == cfnotify::kQuestion)
            answer(text);
        else if (buffer[0] == cfnotify::kRejoin && home && home->refresh() == DeviceFolder::Refresh::rejoined)
            registerAll();
    }
}

// Answers a settle question once everything read before it has been
// handled, which holds because datagrams are handled in order.
void __CFNotificationCenter::answer(const std::string& text)
{
    std::optional<cfnotify::SettleQuestion> question = cfnotify::parseSettleQuestion(text);
    if (!question)
        return;
    if (settleHook) {
        std::function<void()> hook = settleHook;
        hook();
    }
    std::string datagram = cfnotify::settleAnswer(*question, handledSinceAnswer);
    handledSinceAnswer = 0;
    if (home->sendFd() >= 0)
        cfnotify::sendDatagram(home->sendFd(), home->dirFd(), question->replyName, datagram);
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
    c.observers.push_back({ name->str(), copy, observer, callback });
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
    const std::string& text = name->str();
    __CFNotificationCenter& c = center();
    if (c.observes(text))
        cf::RunLoop::main().post([text] { center().deliver(text); });

    DeviceFolder* folder = c.postingFolder();
    if (!folder)
        return;
    std::string datagram = std::string(1, cfnotify::kNotification) + text;
    bool rejoined = false;
    std::vector<pid_t> targets = folder->targetsOf(text, rejoined);
    if (rejoined && folder == c.home.get())
        c.registerAll();
    for (pid_t pid : targets) {
        switch (folder->send(pid, datagram)) {
        case SendResult::sent:
            break;
        case SendResult::stale:
            folder->removeIfGone(pid);
            break;
        case SendResult::full:
            CFSystemLogWrite_np("CFNotificationCenterPostNotification: " + text + " dropped for process "
                                + std::to_string(pid) + ": its queue is full");
            break;
        case SendResult::failed:
            CFSystemLogWrite_np("CFNotificationCenterPostNotification: " + text + " not delivered to process "
                                + std::to_string(pid) + ": " + std::strerror(errno));
            break;
        }
    }
    folder->prune();
}

namespace cfnotify {

void setSettleHook(std::function<void()> hook) { center().settleHook = std::move(hook); }

std::vector<pid_t> observingProcesses(const std::string& name)
{
    DeviceFolder* folder = center().postingFolder();
    return folder ? folder->observersOf(name) : std::vector<pid_t>();
}

unsigned long datagramsRead() { return center().datagramsRead; }

} // namespace cfnotify
