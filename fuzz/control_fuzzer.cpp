// Control requests as inkwisp-device sends them to SpringBoard: each input
// is written to a real control server over its socket, and the request
// words the handler gets are checked against the line that was sent.
#include "FuzzSupport.h"

#include "ControlServer.h"
#include "Message.h"
#include "UnixSocket.h"

#include <CoreFoundation/CFRunLoop_np.h>
#include <Foundation/Foundation.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string socketPath;
std::optional<std::vector<std::string>> handled;

simdev::ControlServer& server()
{
    static auto* control
        = new simdev::ControlServer([](const std::vector<std::string>& request, simdev::ControlServer::ReplyRef reply) {
              handled = request;
              reply->ok(simdev::joinMessage(request));
          });
    return *control;
}

// The bytes the server wrote back before closing; nullopt when it kept the
// connection open past the bound.
std::optional<std::string> answerOf(int fd)
{
    std::string answer;
    for (int turns = 0; turns < 5000; ++turns) {
        bool ran = cf::RunLoop::main().runOnce(0);
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, ran ? 0 : 1) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            answer.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        return answer;
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    socketPath = fuzz::scratchFolder() + "/control.sock";
    if (CFExpected_np<> started = server().start(socketPath); !started) {
        std::fprintf(stderr, "control_fuzzer: %s\n", started.error().message.c_str());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);

    // The words of a line never hold a separator, and joined they give the
    // line back without its line-break ending.
    std::vector<std::string> words = simdev::splitMessage(text);
    FUZZ_CHECK(!words.empty(), "a message split into no words");
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    for (const std::string& word : words)
        FUZZ_CHECK(word.find('\t') == std::string::npos, "a word holds a tab");
    FUZZ_CHECK(simdev::joinMessage(words) == line, "split then join does not give the line back");

    AutoreleaseScope scope;
    CFExpected_np<int> connected = simdev::connectUnix(socketPath);
    if (!connected) {
        std::fprintf(stderr, "control_fuzzer: %s\n", connected.error().message.c_str());
        std::abort();
    }
    int fd = *connected;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    handled.reset();
    size_t offset = 0;
    while (offset < size) {
        ssize_t n = ::send(fd, data + offset, size - offset, MSG_NOSIGNAL);
        if (n > 0)
            offset += static_cast<size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        cf::RunLoop::main().runOnce(0);
    }
    ::shutdown(fd, SHUT_WR);
    std::optional<std::string> answer = answerOf(fd);
    ::close(fd);
    FUZZ_CHECK(answer.has_value(), "the server kept a finished request open");
    FUZZ_CHECK(answer->starts_with("ok\n") || answer->starts_with("error\n"), "an answer is neither ok nor error");

    size_t newline = text.find('\n');
    if (newline == std::string_view::npos || newline >= 64 * 1024) {
        FUZZ_CHECK(!handled || newline != std::string_view::npos, "a request without a line end was handled");
        return 0;
    }
    FUZZ_CHECK(handled.has_value(), "a whole request line was not handled");
    FUZZ_CHECK(*handled == simdev::splitMessage(text.substr(0, newline)), "the handler got other words than sent");
    return 0;
}
