/*
 * Starts app processes and ends them again, with a socket pair between each one and SpringBoard.
 * spawn keeps one end and moves the other to fd 3 of the child; send writes to the kept end once
 * `ready` is set and queues before that. killNow and stop both leave pid and channel at -1, so
 * calling either again does nothing.
 */
#include "AppProcess.h"

#include "Descriptors.h"
#include "Files.h"
#include "Message.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace simdev {

CFExpected_np<AppProcess> AppProcess::spawn(const std::string& bundleIdentifier, const std::string& program,
                                            const std::vector<std::string>& arguments, const std::string& outputPath)
{
    AppProcess app;
    app.bundleIdentifier = bundleIdentifier;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return CFFailure_np(systemError("cannot make a channel: "));
    // A log that cannot be opened does not stop the launch: the app then writes wherever
    // SpringBoard does.
    int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls are made.
    std::vector<std::string> args;
    args.push_back(program);
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t parent = getpid();

    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died between fork and prctl, in which case the signal would never
        // come.
        if (getppid() != parent)
            _exit(1);
        // Output first, as it may itself sit on fd 3; a channel already on
        // fd 3 only needs to survive exec.
        if (output >= 0) {
            dup2(output, 1);
            dup2(output, 2);
        }
        // dup2 of a descriptor onto itself changes nothing, so close-on-exec has to be cleared by
        // hand; a real copy starts without the flag.
        if (pair[1] == 3)
            fcntl(3, F_SETFD, 0);
        else
            dup2(pair[1], 3);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        // The app keeps its output, its channel and nothing of SpringBoard's.
        closeDescriptorsFrom(4);
        // Signals SpringBoard ignores stay default in the app.
        signal(SIGPIPE, SIG_DFL);
        execv(program.c_str(), argv.data());
        // A failed exec is not reported by spawn, which returns success; it shows up as the
        // channel closing.
        _exit(127);
    }
    close(pair[1]);
    if (output >= 0)
        close(output);
    if (pid < 0) {
        CFError_np error = systemError("cannot start " + program + ": ");
        close(pair[0]);
        return CFFailure_np(std::move(error));
    }
    app.pid = pid;
    app.channel = pair[0];
    return app;
}

void AppProcess::send(const std::string& message)
{
    if (ready && channel >= 0)
        sendPacket(channel, message);
    else
        outbox.push_back(message);
}

void AppProcess::killNow()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        pid = -1;
    }
    if (channel >= 0) {
        close(channel);
        channel = -1;
    }
}

void AppProcess::stop(double graceSeconds)
{
    if (channel >= 0) {
        close(channel);
        channel = -1;
    }
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(graceSeconds);
    // Polls every 10 ms, so the calling thread is held for up to graceSeconds. ECHILD means the
    // process is already reaped and there is nothing left to kill.
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t done = waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    killNow();
}

} // namespace simdev
