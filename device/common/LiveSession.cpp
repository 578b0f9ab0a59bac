#include "LiveSession.h"

#include "Files.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <unistd.h>

namespace simdev {

namespace {

int markedPid(const DeviceLayout& layout)
{
    auto text = readFile(LiveSession::markerPath(layout), 64);
    return text ? std::atoi(text->c_str()) : 0;
}

} // namespace

bool LiveSession::begin(const DeviceLayout& layout, std::string& error)
{
    return writeFileAtomically(markerPath(layout), std::to_string(getpid()) + "\n", error);
}

void LiveSession::end(const DeviceLayout& layout)
{
    if (markedPid(layout) == getpid())
        unlink(markerPath(layout).c_str());
}

bool LiveSession::isActive(const DeviceLayout& layout)
{
    int pid = markedPid(layout);
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace simdev
