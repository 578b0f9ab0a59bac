#include "Program.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace simdev {

namespace {

// The caller's environment with LC_ALL=C and the sbin folders on PATH:
// dpkg refuses to run when ldconfig and start-stop-daemon are not on it,
// and a user's PATH often leaves those folders out.
std::vector<std::string> childEnvironment(std::string& path)
{
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        if (text.starts_with("LC_ALL=") || text.starts_with("LANGUAGE="))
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

} // namespace

std::optional<ProgramResult> runProgram(const std::vector<std::string>& argv, std::string& error, size_t outputLimit)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        error = "cannot run " + argv[0] + ": no pipe";
        return std::nullopt;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        error = "cannot run " + argv[0] + ": no pipe";
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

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
    if (program.find('/') == std::string::npos) {
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        posix_spawn_file_actions_destroy(&actions);
        error = argv[0] + " is not installed (it comes with Debian's dpkg package)";
        return std::nullopt;
    }

    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        error = "cannot run " + argv[0] + ": " + std::strerror(spawned);
        return std::nullopt;
    }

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
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0) {
                if (sinks[i]->size() < outputLimit)
                    sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace simdev
