// ServeProcess: `inkwisp-device serve --port 0` for one device, run in the
// background by a test, and plain HTTP to it over raw sockets, so a test can
// also send what no well-behaved client sends (a request a byte at a time,
// a chunked body). The process is killed and reaped when the object goes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace e2e {

struct HttpAnswer {
    // 0 when no answer came (the connection closed first, or time ran out).
    int status = 0;
    std::string headers;
    std::string body;
};

class ServeProcess {
public:
    ServeProcess() = default;
    ~ServeProcess();
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    // Starts serving `root` with `options` (default --port 0) and waits up to
    // 60 s for the address it prints; false, with what it printed in
    // `output`, when it ends or prints none.
    bool start(const std::string& root, const std::vector<std::string>& options = { "--port", "0" });

    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    // PATH with the session's token added to its query.
    std::string withToken(const std::string& path) const;
    // Everything it printed so far, both streams.
    std::string output();

    bool signal(int number) const;
    // Its exit status (128 + signal when killed) once it ends within
    // `seconds`; nullopt while it still runs.
    std::optional<int> waitForExit(double seconds);

    // A connection to the server; -1 on failure.
    int connect() const;
    // Sends `request` whole (a request line, headers and body as given) on
    // a new connection and reads the answer until the server closes it or
    // `seconds` pass.
    HttpAnswer send(const std::string& request, double seconds = 30) const;
    // A GET (with the token) with a Host the server answers to.
    HttpAnswer get(const std::string& path, double seconds = 30) const;
    // The request's head for PATH: its line, Host and Connection: close.
    std::string head(const std::string& method, const std::string& path) const;

private:
    void readOutput(double seconds);

    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
    int outputFd_ = -1;
    std::string output_;
    int port_ = 0;
    std::string token_;
};

// Reads from `fd` until the peer closes it or `seconds` pass.
std::string readUntilClosed(int fd, double seconds);
// The status of an HTTP answer's first line, 0 when there is none.
HttpAnswer parseAnswer(const std::string& bytes);

} // namespace e2e
