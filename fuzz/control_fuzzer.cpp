// Control requests as inkwisp-device sends them to SpringBoard: each input
// is what one client sends on its connection, read as the control server
// reads it (in reads of ControlReadBytes, then the end of the stream) and
// handed to the server's own dispatch, in memory. The handler answers with
// the words it got, joined again, so the answer shows whether they were
// the line that was sent.
#include "FuzzSupport.h"

#include "ControlServer.h"
#include "Message.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

bool handled = false;

simdev::ControlServer& server()
{
    static auto* control
        = new simdev::ControlServer([](const std::vector<std::string>& request, simdev::ControlServer::ReplyRef reply) {
              handled = true;
              for (const std::string& word : request)
                  FUZZ_CHECK(word.find_first_of("\t\n") == std::string::npos, "a request word holds a separator");
              reply->ok(simdev::joinMessage(request));
          });
    return *control;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);

    // The words of a line never hold a separator, and joined they give the
    // line back without its line-break ending.
    std::vector<std::string> words = simdev::splitMessage(text);
    FUZZ_CHECK(!words.empty(), "a message split into no words");
    std::string_view line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    for (const std::string& word : words)
        FUZZ_CHECK(word.find('\t') == std::string::npos, "a word holds a tab");
    FUZZ_CHECK(simdev::joinMessage(words) == line, "split then join does not give the line back");

    // The input arrives read by read, and then the client closes.
    size_t received = 0;
    std::optional<size_t> end;
    while (!end && received < size) {
        received = std::min(size, received + simdev::ControlReadBytes);
        end = simdev::ControlServer::requestEnd(text.substr(0, received), false);
    }
    if (!end)
        end = simdev::ControlServer::requestEnd(text, true);
    FUZZ_CHECK(end.has_value(), "a closed connection still awaits its request");

    handled = false;
    std::optional<std::string> answer;
    int answers = 0;
    auto reply = std::make_shared<simdev::ControlServer::Reply>([&](const std::string& bytes) {
        answer = bytes;
        ++answers;
    });
    server().dispatch(text.substr(0, received), *end, reply);
    FUZZ_CHECK(reply->answered() && answer.has_value(), "a request was left unanswered");
    FUZZ_CHECK(answer->starts_with("ok\n") || answer->starts_with("error\n"), "an answer is neither ok nor error");
    reply->error("again");
    FUZZ_CHECK(answers == 1, "a reply answered twice");

    size_t newline = text.find('\n');
    if (newline == std::string_view::npos || newline >= simdev::ControlMaxRequest) {
        FUZZ_CHECK(!handled || newline != std::string_view::npos, "a request without a line end was handled");
        return 0;
    }
    FUZZ_CHECK(handled, "a whole request line was not handled");
    std::string_view sent = text.substr(0, newline);
    while (!sent.empty() && sent.back() == '\r')
        sent.remove_suffix(1);
    FUZZ_CHECK(answer->size() == 3 + sent.size() && answer->starts_with("ok\n") && answer->ends_with(sent),
               "the handler got other words than sent");
    return 0;
}
