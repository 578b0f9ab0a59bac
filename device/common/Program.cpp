#include "Program.h"

#include "Files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace simdev {

namespace {

// The caller's environment with LC_ALL=C, without the variables that
// carry options to dpkg and tar, and with the sbin folders on PATH:
// dpkg refuses to run when ldconfig and start-stop-daemon are not on it,
// and a user's PATH often leaves those folders out.
std::vector<std::string> childEnvironment(std::string& path)
{
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        if (text.starts_with("LC_ALL=") || text.starts_with("LANGUAGE="))
            continue;
        // Options that would change what dpkg and tar do behind the
        // device's own: every call states all of its options itself.
        if (text.starts_with("TAR_OPTIONS=") || text.starts_with("DPKG_FORCE=") || text.starts_with("DPKG_ROOT=")
            || text.starts_with("DPKG_ADMINDIR="))
            continue;
        if (text.starts_with("PATH=")) {
            path = text.substr(5);
            continue;
        }
        env.emplace_back(text);
    }
    if (path.empty())
        path = "/usr/local/bin:/usr/bin:/bin";
    for (const char* folder : { "/usr/local/sbin", "/usr/sbin", "/sbin" })
        if (std::string(":" + path + ":").find(std::string(":") + folder + ":") == std::string::npos)
            path += std::string(":") + folder;
    env.push_back("PATH=" + path);
    env.push_back("LC_ALL=C");
    return env;
}

// Starts argv[0], looked up on the child's PATH, with `in`, `out` and `err`
// as its three streams (-1 for /dev/null as stdin). The child's pid, or why
// it did not start.
CFExpected_np<pid_t> spawnChild(const std::vector<std::string>& argv, int in, int out, int err)
{
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (std::string& w : words)
        args.push_back(w.data());
    args.push_back(nullptr);
    std::string path;
    std::vector<std::string> env = childEnvironment(path);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // posix_spawnp searches the PATH of this process, so the program is
    // looked up in the child's PATH by hand.
    std::string program = argv[0];
    if (program.find('/') == std::string::npos) {
        for (size_t start = 0; start <= path.size();) {
            size_t end = path.find(':', start);
            if (end == std::string::npos)
                end = path.size();
            std::string candidate = path.substr(start, end - start) + "/" + argv[0];
            if (end > start && access(candidate.c_str(), X_OK) == 0) {
                program = candidate;
                break;
            }
            start = end + 1;
        }
    }
    if (program.find('/') == std::string::npos)
        return CFFailure_np(
            CFError_np::system(ENOENT, argv[0] + " is not installed (it comes with Debian's dpkg package)"));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in < 0)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return CFFailure_np(systemError("cannot run " + argv[0] + ": ", spawned));
    return pid;
}

// Waits for the child; its exit status, or 128 + the signal that ended it.
int waitChild(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void closeAll(std::initializer_list<int> fds)
{
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
}

// Reads what is there on `fd` into `sink` (up to `limit` bytes kept); false
// at the end of the stream.
bool drain(int fd, std::string& sink, size_t limit)
{
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return false;
    if (sink.size() < limit)
        sink.append(buffer, static_cast<size_t>(n));
    return true;
}

} // namespace

CFExpected_np<ProgramResult> runProgram(const std::vector<std::string>& argv, size_t outputLimit)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return CFFailure_np(CFError_np::system(errno, "cannot run " + argv[0] + ": no pipe"));
    if (pipe2(err, O_CLOEXEC) != 0) {
        int e = errno;
        closeAll({ out[0], out[1] });
        return CFFailure_np(CFError_np::system(e, "cannot run " + argv[0] + ": no pipe"));
    }
    CFExpected_np<pid_t> spawned = spawnChild(argv, -1, out[1], err[1]);
    closeAll({ out[1], err[1] });
    if (!spawned) {
        closeAll({ out[0], err[0] });
        return CFFailure_np(spawned.error());
    }
    pid_t pid = *spawned;

    ProgramResult result;
    pollfd fds[2] = { { out[0], POLLIN, 0 }, { err[0], POLLIN, 0 } };
    std::string* sinks[2] = { &result.out, &result.err };
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (!drain(fds[i].fd, *sinks[i], outputLimit)) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    closeAll({ out[0], err[0] });
    result.status = waitChild(pid);
    return result;
}

CFExpected_np<PipelineResult> runPipeline(const std::vector<std::string>& first, const std::vector<std::string>& second,
                                          uint64_t passLimit, size_t outputLimit)
{
    // first's stdout -> through[0]; this process -> feed[1] -> second's
    // stdin (a socket, so that writing to a second that has gone raises no
    // SIGPIPE); second's stdout -> out; both stderrs -> err1, err2.
    int through[2] = { -1, -1 }, feed[2] = { -1, -1 }, out[2] = { -1, -1 }, err1[2] = { -1, -1 }, err2[2] = { -1, -1 };
    if (pipe2(through, O_CLOEXEC) != 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, feed) != 0
        || pipe2(out, O_CLOEXEC) != 0 || pipe2(err1, O_CLOEXEC) != 0 || pipe2(err2, O_CLOEXEC) != 0) {
        int e = errno;
        closeAll({ through[0], through[1], feed[0], feed[1], out[0], out[1], err1[0], err1[1], err2[0], err2[1] });
        return CFFailure_np(CFError_np::system(e, "cannot run " + first[0] + ": no pipe"));
    }
    shutdown(feed[0], SHUT_WR);
    shutdown(feed[1], SHUT_RD);
    CFExpected_np<pid_t> firstSpawned = spawnChild(first, -1, through[1], err1[1]);
    CFExpected_np<pid_t> secondSpawned
        = firstSpawned ? spawnChild(second, feed[0], out[1], err2[1]) : CFFailure_np(firstSpawned.error());
    closeAll({ through[1], feed[0], out[1], err1[1], err2[1] });
    if (!secondSpawned) {
        if (firstSpawned) {
            kill(*firstSpawned, SIGKILL);
            waitChild(*firstSpawned);
        }
        closeAll({ through[0], feed[1], out[0], err1[0], err2[0] });
        return CFFailure_np(secondSpawned.error());
    }
    pid_t firstPid = *firstSpawned;
    pid_t secondPid = *secondSpawned;
    fcntl(through[0], F_SETFL, fcntl(through[0], F_GETFL) | O_NONBLOCK);
    fcntl(feed[1], F_SETFL, fcntl(feed[1], F_GETFL) | O_NONBLOCK);

    PipelineResult result;
    std::string pending;
    size_t sent = 0;
    uint64_t passed = 0;
    // 0: through, 1: feed, 2: out, 3: err1, 4: err2.
    pollfd fds[5] = { { through[0], POLLIN, 0 },
                      { -1, POLLOUT, 0 },
                      { out[0], POLLIN, 0 },
                      { err1[0], POLLIN, 0 },
                      { err2[0], POLLIN, 0 } };
    std::string* sinks[5] = { nullptr, nullptr, &result.second.out, &result.first.err, &result.second.err };
    auto endFeed = [&] {
        if (feed[1] >= 0)
            close(feed[1]);
        feed[1] = -1;
        fds[1].fd = -1;
    };
    auto endThrough = [&] {
        if (through[0] >= 0)
            close(through[0]);
        through[0] = -1;
        fds[0].fd = -1;
    };
    while (through[0] >= 0 || feed[1] >= 0 || fds[2].fd >= 0 || fds[3].fd >= 0 || fds[4].fd >= 0) {
        // Read from the first only while nothing waits to go to the second.
        fds[0].fd = pending.size() == sent ? through[0] : -1;
        fds[1].fd = pending.size() > sent ? feed[1] : -1;
        if (poll(fds, 5, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].fd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[65536];
            ssize_t n = read(through[0], buffer, sizeof buffer);
            if (n > 0) {
                passed += static_cast<uint64_t>(n);
                if (passed > passLimit) {
                    // Past the bound: neither goes on.
                    result.overflowed = true;
                    kill(firstPid, SIGKILL);
                    kill(secondPid, SIGKILL);
                    endThrough();
                    endFeed();
                    pending.clear();
                    sent = 0;
                } else if (feed[1] >= 0) {
                    pending.assign(buffer, static_cast<size_t>(n));
                    sent = 0;
                }
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                endThrough();
                if (pending.size() == sent)
                    endFeed();
            }
        }
        if (fds[1].fd >= 0 && (fds[1].revents & (POLLOUT | POLLHUP | POLLERR))) {
            ssize_t n = send(feed[1], pending.data() + sent, pending.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                if (sent == pending.size() && through[0] < 0)
                    endFeed();
            } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                // The second stopped reading: what the first writes goes
                // nowhere, so the first is not waited on.
                endFeed();
                endThrough();
                pending.clear();
                sent = 0;
            }
        }
        for (int i = 2; i < 5; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (!drain(fds[i].fd, *sinks[i], outputLimit)) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    endThrough();
    endFeed();
    result.first.status = waitChild(firstPid);
    result.second.status = waitChild(secondPid);
    return result;
}

} // namespace simdev
