/*
 * Carries one request per connection: the words go out as one line, the sending side is shut, and
 * the reply is read back as a status line followed by text. Each failure on the way becomes a
 * one-line error. processAlive stands apart and asks the kernel about a pid.
 */
#include "ControlClient.h"

#include "Files.h"
#include "Message.h"
#include "UnixSocket.h"

#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace simdev {

CFExpected_np<std::string> controlRequest(const DeviceLayout& layout, const std::vector<std::string>& words,
                                          double timeoutSeconds)
{
    for (const std::string& word : words) {
        // Checked before connecting, because a line break inside a word would end the request line
        // early.
        if (!isMessageSafe(word))
            return CFFailure_np("argument holds a tab or a line break");
    }
    CFExpected_np<int> connected = connectUnix(layout.controlSocket());
    if (!connected) {
        if (nobodyListening(connected.error()))
            return CFFailure_np(CFError_np::system(
                connected.error().code, "no device is running at " + layout.root + " (run inkwisp-device boot)"));
        return CFFailure_np(connected.error());
    }
    int fd = *connected;
    if (!sendAll(fd, joinMessage(words) + "\n")) {
        close(fd);
        return CFFailure_np("SpringBoard closed the control socket");
    }
    ::shutdown(fd, SHUT_WR);
    auto answer = readAll(fd, timeoutSeconds);
    close(fd);
    if (!answer)
        return CFFailure_np(CFError_np::system(ETIMEDOUT, "SpringBoard did not answer '" + words[0] + "' in time"));
    // "ok\nfoo" gives the status "ok" and the text "foo". A bare "ok" without a newline also
    // succeeds, with empty text.
    size_t newline = answer->find('\n');
    std::string status = answer->substr(0, newline);
    std::string text = newline == std::string::npos ? std::string() : answer->substr(newline + 1);
    if (status == "ok")
        return text;
    return CFFailure_np(status == "error" ? text : "SpringBoard gave no answer to '" + words[0] + "'");
}

bool processAlive(int pid)
{
    // Zero and negative pids would address process groups in kill. Signal 0 only tests and
    // delivers nothing.
    if (pid <= 0 || kill(pid, 0) != 0)
        return false;
    auto stat = readFile("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!stat)
        return false;
    // The program name stands in parentheses and may itself hold one, so the last is taken: in "42
    // (a)b) Z 1" the state letter is two places after it.
    size_t close = stat->rfind(')');
    return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] != 'Z';
}

} // namespace simdev
