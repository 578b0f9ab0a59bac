#include "DeviceProcesses.h"

#include "DeviceLayout.h"
#include "Message.h"
#include "UnixSocket.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <signal.h>
#include <unistd.h>

namespace e2e {

namespace {

// One request, one answer ("ok\n..." or "error\n..."); nullopt when
// SpringBoard is not there or the answer is not ok.
std::optional<std::string> ask(const std::string& root, const std::string& request)
{
    simdev::DeviceLayout layout { root };
    int fd = -1;
    std::string error;
    if (simdev::connectUnix(layout.controlSocket(), fd, error) != simdev::ConnectResult::Connected)
        return std::nullopt;
    std::optional<std::string> answer;
    if (simdev::sendAll(fd, request + "\n"))
        answer = simdev::readAll(fd, 30);
    close(fd);
    if (!answer || !answer->starts_with("ok\n"))
        return std::nullopt;
    return answer->substr(3);
}

} // namespace

std::map<std::string, pid_t> deviceProcesses(const std::string& root)
{
    std::map<std::string, pid_t> processes;
    auto ping = ask(root, "ping");
    if (!ping)
        return processes;
    processes["SpringBoard"] = static_cast<pid_t>(std::stol(*ping));
    std::istringstream running(ask(root, "running").value_or(""));
    std::string line;
    while (std::getline(running, line)) {
        auto words = simdev::splitMessage(line);
        if (words.size() == 2)
            processes[words[0]] = static_cast<pid_t>(std::stol(words[1]));
    }
    return processes;
}

std::optional<ProcessUse> processUse(pid_t pid)
{
    std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream status(proc + "/status");
    if (!status)
        return std::nullopt;
    ProcessUse use;
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            use.rssKiB = std::stol(line.substr(6));
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(proc + "/fd", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++use.descriptors;
    if (ec)
        return std::nullopt;
    return use;
}

bool processAlive(pid_t pid)
{
    if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM))
        return false;
    // A zombie has exited; only its parent has not collected it yet.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("State:"))
            return line.find('Z') == std::string::npos;
    return false;
}

} // namespace e2e
