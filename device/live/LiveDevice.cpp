/*
 * Gives the live page's view of one device by combining requests on its control socket with direct
 * reads of files under its root. Screen, launch, touch and panel commands go through control_,
 * while the log, pasteboard and panel state are read from disk. The stamp methods turn file
 * metadata into short strings, so a caller can compare two of them to notice a change without
 * reading the contents.
 */
#include "LiveDevice.h"

#include "AppCatalog.h"
#include "Files.h"
#include "Message.h"
#include "PanelTools.h"
#include "UnixSocket.h"

#include <InkwispConstants.h>

#include <CoreFoundation/CFFile_np.h>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace simdev {

// screen_ is initialized from control_'s layout, so control_ has to be declared first in the
// class.
LiveDevice::LiveDevice(const std::string& root)
    : control_(root),
      screen_(ScreenConfig::read(control_.layout().screenConfig()))
{
}

CFExpected_np<std::string> LiveDevice::screenPng() const
{
    CFExpected_np<Bitmap> bitmap = control_.screen();
    if (!bitmap)
        return CFFailure_np(bitmap.error());
    auto png = encodePng(*bitmap);
    if (!png)
        return CFFailure_np("cannot encode the screen");
    return *png;
}

// Asks the device for the path of its frame buffer and reads the pixels from that file. An empty
// path or an unreadable frame falls through to the slower route of asking for the bitmap itself.
CFExpected_np<ScreenFrame> LiveDevice::screenFrame() const
{
    CFExpected_np<std::string> path = control_.request({ "screen" });
    if (!path)
        return CFFailure_np(path.error());
    // The configuration is read again on each call, so the size used for the frame comes from the
    // current file and not from screen_.
    ScreenConfig config = ScreenConfig::read(layout().screenConfig());
    if (!path->empty()) {
        auto frame = readFrameBuffer(*path, config.pixelWidth(), config.pixelHeight());
        if (frame)
            return ScreenFrame { Bitmap { config.pixelWidth(), config.pixelHeight(), std::move(frame->rgba) }, *path,
                                 frame->sequence };
    }
    // No frame yet, or one that cannot be read: the device's own answer.
    CFExpected_np<Bitmap> bitmap = control_.screen();
    if (!bitmap)
        return CFFailure_np(bitmap.error());
    // The empty path and sequence 0 tell the caller that this picture did not come from a frame
    // buffer file.
    return ScreenFrame { std::move(*bitmap), std::string(), 0 };
}

// Sends screen-wait with the last sequence seen, then reads until SpringBoard closes the
// connection. The descriptor is closed on every way out of the loop, and stopFd stays the
// caller's.
CFExpected_np<ScreenState> LiveDevice::waitForScreen(uint64_t after, int stopFd) const
{
    // A control request of its own, so that a stop ends the wait at once.
    CFExpected_np<int> connected = connectUnix(layout().controlSocket());
    if (!connected) {
        if (connected.error().message.empty())
            return CFFailure_np(CFError_np::system(connected.error().code, "no device is running at " + layout().root));
        return CFFailure_np(connected.error());
    }
    int fd = *connected;
    if (!sendAll(fd, joinMessage({ "screen-wait", std::to_string(after) }) + "\n")) {
        close(fd);
        return CFFailure_np("SpringBoard closed the control socket");
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[4096];
    for (;;) {
        // The poll has no timeout: only the answer, a closed connection, an error or stopFd ends
        // it.
        pollfd fds[2] = { { fd, POLLIN, 0 }, { stopFd, POLLIN, 0 } };
        int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // A stop wins even when an answer is ready too, and is reported as ECANCELED with no
        // message. stopFd is not read, so it stays readable for other waits that share it.
        if (ready < 0 || (fds[1].revents & POLLIN)) {
            close(fd);
            return CFFailure_np(CFError_np::system(ready < 0 ? errno : ECANCELED, std::string()));
        }
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        // Input past the cap is still read but dropped. The last append may start at 4095 bytes
        // and add 4096, so the answer never exceeds 8191.
        if (answer.size() < 4096)
            answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (!answer.starts_with("ok\n"))
        return CFFailure_np(answer.starts_with("error\n") ? answer.substr(6)
                                                          : "SpringBoard gave no answer to screen-wait");
    // The words after "ok" are the sequence, the front app, the app's sequence and the damage; the
    // last three may be absent.
    auto words = splitMessage(std::string_view(answer).substr(3));
    ScreenState state;
    state.sequence = std::strtoull(words[0].c_str(), nullptr, 10);
    state.front = words.size() > 1 ? words[1] : std::string();
    state.boot = control_.springBoardPid().value_or(0);
    state.appSequence = words.size() > 2 ? std::strtoull(words[2].c_str(), nullptr, 10) : 0;
    auto damage = words.size() > 3 ? parseDamage(words[3]) : std::nullopt;
    // With no damage given, or none that parses, the whole screen counts as changed, so no stale
    // area is left.
    state.damage = damage.value_or(FrameDamage::whole());
    return state;
}

std::optional<std::string> LiveDevice::pasteboardPng() const
{
    // The image is decoded and encoded again, not passed through, so a file that does not read as
    // a PNG yields nothing.
    auto image = readPngFile(layout().pasteboardFile());
    if (!image)
        return std::nullopt;
    return encodePng(*image);
}

// Inode, size and modification time together also catch a file replaced within the same clock
// tick. "none" cannot match a real stamp, which starts with a digit.
std::string LiveDevice::pasteboardStamp() const
{
    struct stat s { };
    if (stat(layout().pasteboardFile().c_str(), &s) != 0)
        return "none";
    return std::to_string(s.st_ino) + "." + std::to_string(s.st_size) + "." + std::to_string(s.st_mtim.tv_sec) + "."
        + std::to_string(s.st_mtim.tv_nsec);
}

std::vector<LiveApp> LiveDevice::apps() const
{
    AppCatalog catalog(layout().applicationsDir());
    std::vector<LiveApp> apps;
    for (const AppInfo& app : catalog.refresh()) {
        if (app.bundleIdentifier == inkwisppanelid)
            continue;
        apps.push_back({ app.bundleIdentifier, app.label() });
    }
    return apps;
}

// Returns whole lines only and sets next to the byte after the last one. From offset 100 in a file
// of 150 bytes whose last newline is byte 139, it returns 40 bytes and next becomes 140.
std::string LiveDevice::logSince(uint64_t offset, uint64_t& next, size_t limit) const
{
    // Set first, so a log that cannot be opened leaves the caller's position where it was.
    next = offset;
    int fd = open(layout().systemLog().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat s { };
    std::string text;
    if (fstat(fd, &s) == 0) {
        uint64_t size = static_cast<uint64_t>(s.st_size);
        // A log shorter than the offset was cut or replaced, so reading restarts at its beginning.
        // This also keeps the unsigned subtractions below from wrapping.
        if (size < offset)
            offset = 0;
        // Only the last `limit` bytes of a long stretch.
        if (size - offset > limit)
            offset = size - limit;
        text.resize(size - offset);
        ssize_t n = pread(fd, text.data(), text.size(), static_cast<off_t>(offset));
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
        // A line still being written waits for the next read.
        size_t end = text.rfind('\n');
        // Without a newline nothing is returned and next stays at the start of the stretch, so the
        // same bytes are read again later.
        text.resize(end == std::string::npos ? 0 : end + 1);
        next = offset + text.size();
    }
    close(fd);
    return text;
}

CFExpected_np<std::string> LiveDevice::launch(const std::string& bundleIdentifier) const
{
    return control_.request({ "launch", bundleIdentifier });
}

CFExpected_np<std::string> LiveDevice::home() const { return control_.request({ "home" }); }

CFExpected_np<std::string> LiveDevice::fire() const { return control_.request({ "fire", "receive" }); }

CFExpected_np<std::string> LiveDevice::touch(const std::vector<std::string>& stages) const
{
    std::vector<std::string> words = { "touch" };
    words.insert(words.end(), stages.begin(), stages.end());
    return control_.request(words, 10);
}

CFExpected_np<std::string> LiveDevice::panelTool(const std::vector<std::string>& words) const
{
    std::vector<std::string> request = { "panel-tool" };
    request.insert(request.end(), words.begin(), words.end());
    return control_.request(request);
}

std::string LiveDevice::panelTools() const
{
    // A missing file is told apart here from a state that was read, since the latter is given by
    // its own line.
    if (!isFile(layout().panelToolsFile()))
        return "none";
    return PanelToolState::fromFile(layout().panelToolsFile()).line();
}

std::string LiveDevice::panelToolsStamp() const
{
    struct stat s { };
    if (stat(layout().panelToolsFile().c_str(), &s) != 0)
        return "none";
    return std::to_string(s.st_ino) + "." + std::to_string(s.st_mtim.tv_sec) + "." + std::to_string(s.st_mtim.tv_nsec);
}

std::vector<std::string> LiveDevice::watchedFolders() const
{
    return { layout().runDir(), CFFileSplitPath_np(layout().systemLog()).first, layout().applicationsDir() };
}

} // namespace simdev
