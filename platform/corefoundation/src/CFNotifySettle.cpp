// Settling the notify center of a device: the asking side, which sends
// every observer a question and waits for the answers in rounds, and the
// format of questions and answers. See CFHost_np.h.
#include "CFNotifySettle.h"

#include "CFNotifyTransport.h"

#include <CoreFoundation/CFDeviceRoot_np.h>
#include <CoreFoundation/CFHost_np.h>
#include <CoreFoundation/CFSystemLog_np.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cfnotify {

namespace {

// The steady clock does not move when the wall time is set, so a deadline built on it stays a
// fixed span away.
double monotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// One settling client: a reply socket in the notify folder.
class SettleClient {
public:
    explicit SettleClient(int dirFd) : dirFd_(dirFd)
    {
        static unsigned serial = 0;
        // With pid 412 the first name is "settle-412-0.reply". parseSettleQuestion insists on the
        // "settle-" prefix, removeStaleReplySockets reads the pid back, and the serial gives a
        // later client of this process its own name.
        replyName_ = "settle-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".reply";
        replyFd_ = bindSocketIn(dirFd_, replyName_);
        if (replyFd_ < 0)
            CFSystemLogWrite_np("cfnotify::settleAll: cannot bind a reply socket: "
                                + std::string(std::strerror(errno)));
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
        // The processes that were asked and have not answered yet; the round is over once this is
        // empty.
        std::set<pid_t> waiting;
        // Token 3 gives "P3 settle-412-0.reply": the kind byte, then the text that
        // parseSettleQuestion splits.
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
                // A live process that could not be asked might still be busy, so the round cannot
                // call the device quiet and gives up. One that has died meanwhile has nothing left
                // to answer.
                if (processExists(pid))
                    return std::nullopt;
                break;
            }
        }
        bool quiet = true;
        // The trailing space makes the whole token match: "1 " does not accept an answer to token
        // 12.
        std::string prefix = std::to_string(token) + " ";
        while (!waiting.empty()) {
            double left = deadline - monotonicSeconds();
            if (left <= 0)
                return std::nullopt;
            // The wait is cut to about 50 ms so that the loop keeps noticing dead processes and
            // the deadline. Adding 1 rounds up: with 0.4 ms left the poll waits 1 ms instead of
            // spinning at 0.
            pollfd p { replyFd_, POLLIN, 0 };
            ::poll(&p, 1, static_cast<int>(std::min(left, 0.05) * 1000) + 1);
            char buffer[256];
            ssize_t n;
            while ((n = ::recv(replyFd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
                std::string text(buffer, static_cast<size_t>(n));
                if (text.empty() || text[0] != kAnswer || text.compare(1, prefix.size(), prefix) != 0)
                    continue;
                long pid = 0;
                unsigned long handled = 0;
                // For token 3, "A3 977 2" is read from "977 2" on: process 977 handled 2
                // notifications since its previous answer.
                if (std::sscanf(text.c_str() + 1 + prefix.size(), "%ld %lu", &pid, &handled) != 2)
                    continue;
                // Erasing succeeds only for the first answer of a process that was asked, so
                // repeated answers and those of strangers do not affect the result.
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
        // Still true when there was nobody to ask, or when those who did not answer have died.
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
    // Only names of the form "settle-<pid>-..." match, so observer sockets such as "412.sock" are
    // left alone, as are the reply sockets of clients still running.
    for (const std::string& name : folderEntries(dirFd)) {
        long pid = 0;
        if (std::sscanf(name.c_str(), "settle-%ld-", &pid) == 1 && !processExists(static_cast<pid_t>(pid)))
            ::unlinkat(dirFd, name.c_str(), 0);
    }
}

} // namespace

std::optional<SettleQuestion> parseSettleQuestion(const std::string& text)
{
    size_t space = text.find(' ');
    if (space == std::string::npos)
        return std::nullopt;
    SettleQuestion question { text.substr(0, space), text.substr(space + 1) };
    // The answer is sent to this name inside the notify folder. Refusing a slash keeps it from
    // leading elsewhere, and the prefix keeps it from naming an observer's socket.
    if (question.replyName.find('/') != std::string::npos || question.replyName.rfind("settle-", 0) != 0)
        return std::nullopt;
    return question;
}

std::string settleAnswer(const SettleQuestion& question, unsigned long handled)
{
    // The token goes back exactly as it came, since round() compares it as text.
    return std::string(1, kAnswer) + question.token + " " + std::to_string(::getpid()) + " " + std::to_string(handled);
}

// Repeats rounds until one finds that nobody handled anything since the answer before, because
// handling a notification may have caused further posts. True also when there is no device root or
// no notify folder; false when a round gives up.
bool settleAll(double timeoutSeconds)
{
    if (CFDeviceRoot_np().empty())
        return true;
    int dirFd = openNotifyFolder(false);
    if (dirFd < 0)
        return true;
    removeStaleReplySockets(dirFd);
    // A negative timeout counts as 0: the deadline is then already reached, and only a round with
    // no one to wait for can settle.
    double deadline = monotonicSeconds() + (timeoutSeconds > 0 ? timeoutSeconds : 0);
    bool settled = false;
    {
        // The block ends the client before dirFd is closed, because its destructor unlinks the
        // reply socket through that descriptor.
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

} // namespace cfnotify
