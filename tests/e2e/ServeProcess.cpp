/*
 * Runs the device's serve command as a child process and talks HTTP to it over loopback. start
 * collects the child's output through a pipe until the address appears, and takes from it the port
 * and token that later requests are built with, so it must succeed before get or send. Each
 * request opens its own connection and reads until the server closes it. A positive pid_ means the
 * child has not been reaped; waitForExit or the destructor does that.
 */
#include "ServeProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <regex>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as waiting forever.
int msLeft(Clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

Clock::time_point after(double seconds)
{
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

// The check on pid_ matters: kill with -1 would signal every process the user may signal. Waiting
// after SIGKILL reaps the child so that no zombie stays behind.
ServeProcess::~ServeProcess()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outputFd_ >= 0)
        close(outputFd_);
}

bool ServeProcess::start(const std::string& root, const std::vector<std::string>& options)
{
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child. The copies made by adddup2
    // at 1 and 2 do not carry the flag, so both output streams reach the pipe.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> words = { INKWISP_DEVICE_COMMAND, "--root", root, "serve" };
    words.insert(words.end(), options.begin(), options.end());
    // These pointers refer to the strings in `words`, so that list must be complete before this
    // point and outlive the spawn.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a read gives 0 once the child's side is closed;
    // otherwise the end of output would never show.
    close(fds[1]);
    outputFd_ = fds[0];
    if (failed != 0) {
        pid_ = -1;
        output_ = std::string("cannot start serve: ") + std::strerror(failed);
        return false;
    }
    static const std::regex address(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))");
    auto end = after(60);
    std::smatch found;
    while (Clock::now() < end) {
        readOutput(0.1);
        if (std::regex_search(output_, found, address)) {
            port_ = std::atoi(found[1].str().c_str());
            token_ = found[2].str();
            return true;
        }
        // A child that has already ended will print no address, so this gives up at once and not
        // after the full 60 seconds.
        if (waitForExit(0))
            return false;
    }
    return false;
}

// "/a" becomes "/a?token=..." and "/a?x=1" becomes "/a?x=1&token=...".
std::string ServeProcess::withToken(const std::string& path) const
{
    return path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + token_;
}

std::string ServeProcess::output()
{
    readOutput(0);
    return output_;
}

// Waits up to `seconds` for data, then does a single read of at most 4096 bytes. At the end of
// output the descriptor is closed and set to -1, so later calls return at once and the destructor
// does not close it again.
void ServeProcess::readOutput(double seconds)
{
    if (outputFd_ < 0)
        return;
    pollfd p { outputFd_, POLLIN, 0 };
    if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0)
        return;
    char buffer[4096];
    ssize_t n = read(outputFd_, buffer, sizeof buffer);
    if (n > 0)
        output_.append(buffer, static_cast<size_t>(n));
    else if (n == 0) {
        close(outputFd_);
        outputFd_ = -1;
    }
}

bool ServeProcess::signal(int number) const { return pid_ > 0 && ::kill(pid_, number) == 0; }

// Checks at least once, so 0 seconds is a plain probe. Reading between checks drains the pipe,
// which could otherwise fill and block the child before it exits. The status is kept for later
// calls; death by a signal gives 128 plus its number, so SIGTERM (15) gives 143.
std::optional<int> ServeProcess::waitForExit(double seconds)
{
    if (pid_ <= 0)
        return exitStatus_;
    auto end = after(seconds);
    do {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            readOutput(0);
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitStatus_;
        }
        readOutput(0.05);
    } while (Clock::now() < end);
    return std::nullopt;
}

int ServeProcess::connect() const
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where {};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port_));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

HttpAnswer ServeProcess::send(const std::string& request, double seconds) const
{
    int fd = connect();
    if (fd < 0)
        return {};
    for (size_t sent = 0; sent < request.size();) {
        // MSG_NOSIGNAL turns a connection closed by the server into an error here, where SIGPIPE
        // would end the test process. The answer is still read after a failed send, as the server
        // may have replied before taking the whole request.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    HttpAnswer answer = parseAnswer(readUntilClosed(fd, seconds));
    close(fd);
    return answer;
}

HttpAnswer ServeProcess::get(const std::string& path, double seconds) const
{
    return send(head("GET", path) + "\r\n", seconds);
}

// The blank line that ends the headers is left to the caller, so more headers can be added first.
// "Connection: close" asks the server to close after answering, which is what readUntilClosed
// waits for.
std::string ServeProcess::head(const std::string& method, const std::string& path) const
{
    return method + " " + withToken(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_)
        + "\r\nConnection: close\r\n";
}

// The time limit covers all reads together, and bytes received before it passes are returned.
// Closing the descriptor stays with the caller.
std::string readUntilClosed(int fd, double seconds)
{
    std::string bytes;
    auto end = after(seconds);
    char buffer[16384];
    while (Clock::now() < end) {
        pollfd p { fd, POLLIN, 0 };
        if (poll(&p, 1, msLeft(end)) <= 0)
            break;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

HttpAnswer parseAnswer(const std::string& bytes)
{
    HttpAnswer answer;
    // "HTTP/1.1 " is 9 characters and the status code 3, hence at least 12 bytes. Without a blank
    // line everything received goes to the headers and the body is left unset.
    if (!bytes.starts_with("HTTP/1.1 ") || bytes.size() < 12)
        return answer;
    answer.status = std::atoi(bytes.c_str() + 9);
    size_t end = bytes.find("\r\n\r\n");
    answer.headers = bytes.substr(0, end);
    if (end != std::string::npos)
        answer.body = bytes.substr(end + 4);
    return answer;
}

} // namespace e2e
