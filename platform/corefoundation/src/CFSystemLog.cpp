// The system log's writer, shared by every library of a process.
#include <CoreFoundation/CFDeviceRoot_np.h>
#include <CoreFoundation/CFHost_np.h>
#include <CoreFoundation/CFSystemLog_np.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One record for the log's settings; the mutex guards the name and the
// capture, which hosts and tests change while others may log.
struct LogState {
    std::mutex lock;
    std::string processName = program_invocation_short_name ? program_invocation_short_name : "process";
    bool capturing = false;
    std::vector<std::string> captured;
    // Atomic because it is read and set without taking the lock.
    std::atomic<bool> echo { true };
};

LogState& state()
{
    // Never destroyed, so logging from a static destructor still works.
    static LogState* s = new LogState;
    return *s;
}

// Makes every folder of `path` up to its last component.
void makeParentFolders(const std::string& path)
{
    // Starting at 1 skips the leading slash: "/a/b/c" makes "/a", then "/a/b". Results are ignored
    // because a folder may already exist; the caller's second open shows whether it worked.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
}

void writeLine(int fd, const std::string& line)
{
    // One write keeps lines from different processes whole under O_APPEND.
    ssize_t n;
    do
        n = ::write(fd, line.data(), line.size());
    while (n < 0 && errno == EINTR);
}

void appendToSystemLog(const std::string& line)
{
    std::optional<std::string> resolved = CFDeviceRootResolve_np("/var/log/syslog");
    // Without a resolved path the file is skipped silently; the echo to stderr does not depend on
    // it.
    if (!resolved)
        return;
    const std::string& path = *resolved;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // Folders are made only after an open fails for lack of one, so the usual call costs a single
    // open.
    if (fd < 0 && errno == ENOENT) {
        makeParentFolders(path);
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    if (fd < 0)
        return;
    writeLine(fd, line);
    ::close(fd);
}

// Replaces each break with one space, so "\r\n" becomes two and the length stays the same.
std::string oneLine(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return out;
}

std::string formatLine(const std::string& text, const std::string& name)
{
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    // Taken from the same clock reading as the seconds, so the two parts of the stamp belong to
    // one moment.
    auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local {};
    localtime_r(&seconds, &local);
    char stamp[32];
    size_t used = std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    // Continues where strftime stopped, overwriting its NUL; %03d keeps the width, so 7 ms reads
    // ".007".
    std::snprintf(stamp + used, sizeof stamp - used, ".%03d", static_cast<int>(millis));
    return std::string(stamp) + " " + name + "[" + std::to_string(::getpid()) + "]: " + text;
}

} // namespace

void CFSystemLogWrite_np(std::string_view text)
{
    LogState& s = state();
    std::string body = oneLine(text);
    std::string line;
    {
        std::lock_guard guard(s.lock);
        // The capture holds the text with its breaks replaced, but without date, name or final
        // newline.
        if (s.capturing)
            s.captured.push_back(body);
        line = formatLine(body, s.processName) + "\n";
    }
    // Writing happens after the lock is released, so a slow disk does not hold up other threads;
    // their lines may therefore land in another order than they were captured.
    appendToSystemLog(line);
    if (s.echo.load())
        writeLine(STDERR_FILENO, line);
}

void CFSystemLogSetProcessName_np(const std::string& name)
{
    LogState& s = state();
    std::lock_guard guard(s.lock);
    // The name goes into every line, so a break in it would split them.
    s.processName = oneLine(name);
}

void CFSystemLogStartCapture_np()
{
    LogState& s = state();
    std::lock_guard guard(s.lock);
    // Texts captured earlier stay in the list; only CFSystemLogClearCapture_np empties it, and
    // that leaves capturing on.
    s.capturing = true;
}

std::vector<std::string> CFSystemLogCapturedTexts_np()
{
    LogState& s = state();
    std::lock_guard guard(s.lock);
    // A copy made under the lock, so the caller can read it while others log.
    return s.captured;
}

void CFSystemLogClearCapture_np()
{
    LogState& s = state();
    std::lock_guard guard(s.lock);
    s.captured.clear();
}

// Affects stderr only; lines still go to the log file and the capture.
void CFSystemLogSetEcho_np(bool echo) { state().echo.store(echo); }
