#include "ControlClient.h"

#include "Files.h"
#include "Message.h"
#include "UnixSocket.h"

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace simdev {

std::optional<std::string> controlRequest(const DeviceLayout& layout, const std::vector<std::string>& words,
                                          std::string& error, double timeoutSeconds)
{
    for (const std::string& word : words) {
        if (!isMessageSafe(word)) {
            error = "argument holds a tab or a line break";
            return std::nullopt;
        }
    }
    int fd = -1;
    std::string connectError;
    switch (connectUnix(layout.controlSocket(), fd, connectError)) {
    case ConnectResult::Connected:
        break;
    case ConnectResult::NobodyListening:
        error = "no device is running at " + layout.root + " (run inkwisp-device boot)";
        return std::nullopt;
    case ConnectResult::Failed:
        error = connectError;
        return std::nullopt;
    }
    if (!sendAll(fd, joinMessage(words) + "\n")) {
        close(fd);
        error = "SpringBoard closed the control socket";
        return std::nullopt;
    }
    ::shutdown(fd, SHUT_WR);
    auto answer = readAll(fd, timeoutSeconds);
    close(fd);
    if (!answer) {
        error = "SpringBoard did not answer '" + words[0] + "' in time";
        return std::nullopt;
    }
    size_t newline = answer->find('\n');
    std::string status = answer->substr(0, newline);
    std::string text = newline == std::string::npos ? std::string() : answer->substr(newline + 1);
    if (status == "ok")
        return text;
    error = status == "error" ? text : "SpringBoard gave no answer to '" + words[0] + "'";
    return std::nullopt;
}

bool processAlive(int pid)
{
    if (pid <= 0 || kill(pid, 0) != 0)
        return false;
    auto stat = readFile("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!stat)
        return false;
    size_t close = stat->rfind(')');
    return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] != 'Z';
}

} // namespace simdev
