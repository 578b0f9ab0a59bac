/*
 * Records which serve processes are running as one marker file per pid, and reads them back by
 * asking the system whether each pid still exists. Leftover markers are not deleted here, only
 * passed over when counting.
 */
#include "LiveSession.h"

#include "Files.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace simdev {

namespace {

std::string markerOf(const DeviceLayout& layout, pid_t pid)
{
    return LiveSession::markerFolder(layout) + "/" + std::to_string(pid);
}

} // namespace

CFExpected_np<> LiveSession::begin(const DeviceLayout& layout)
{
    // The folder may already be there from another serve, which is no failure.
    if (mkdir(markerFolder(layout).c_str(), 0700) != 0 && errno != EEXIST)
        return CFFailure_np(CFError_np::system(errno, "cannot make " + markerFolder(layout)));
    return writeFileAtomically(markerOf(layout, getpid()), std::to_string(getpid()) + "\n");
}

void LiveSession::end(const DeviceLayout& layout) { unlink(markerOf(layout, getpid()).c_str()); }

std::vector<pid_t> LiveSession::servers(const DeviceLayout& layout)
{
    std::vector<pid_t> pids;
    std::error_code ec;
    // A folder that cannot be opened sets the error code, which ends the loop with no servers.
    for (std::filesystem::directory_iterator it(markerFolder(layout), ec), end; !ec && it != end; it.increment(ec)) {
        // A marker is named by its serve's pid and nothing else.
        std::string name = it->path().filename().string();
        char* rest = nullptr;
        long pid = std::strtol(name.c_str(), &rest, 10);
        if (name.empty() || *rest != '\0' || pid <= 0)
            continue;
        // Signal 0 delivers nothing and only tests for the process. EPERM means it exists but
        // belongs to another user.
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)
            pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
}

} // namespace simdev
