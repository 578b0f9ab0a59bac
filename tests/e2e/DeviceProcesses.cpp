/*
 * Joins two sources: control socket replies give names and pids, and /proc gives what one pid
 * holds. The two lookups are separate, so a process can end between them.
 */
#include "DeviceProcesses.h"

#include "ControlClient.h"
#include "Message.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2e {

namespace {

// One request's reply text; nullopt when SpringBoard is not there or does
// not answer ok.
std::optional<std::string> ask(const std::string& root, const std::string& request)
{
    CFExpected_np<std::string> reply = simdev::controlRequest(simdev::DeviceLayout { root }, { request }, 30);
    if (!reply)
        return std::nullopt;
    return *reply;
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
        // A line that is not exactly a name and a pid is skipped.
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
    // For "VmRSS:   1234 kB", dropping the six characters of the label leaves a number that stol
    // reads as 1234, stopping at the unit.
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            use.rssKiB = std::stol(line.substr(6));
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(proc + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++use.descriptors;
    // A process that ends during the walk sets `ec`, so the caller gets nullopt and not a partial
    // count or an exception.
    if (ec)
        return std::nullopt;
    return use;
}

} // namespace e2e
