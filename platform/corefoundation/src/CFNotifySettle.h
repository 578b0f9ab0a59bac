// The answering side of the settle protocol (CFHost_np.h):
// what a question holds and how an answer is written, for the center that
// answers from its run loop.
#pragma once

#include <optional>
#include <string>

namespace cfnotify {

struct SettleQuestion {
    std::string token;
    // A reply socket's name in the notify folder, "settle-..." and never a
    // path.
    std::string replyName;
};

// The question of a datagram's text "<token> <reply socket name>", or
// nullopt for one that is not a question this process may answer.
std::optional<SettleQuestion> parseSettleQuestion(const std::string& text);

// The answer datagram to `question`: this process has handled `handled`
// notifications since its previous answer.
std::string settleAnswer(const SettleQuestion& question, unsigned long handled);

} // namespace cfnotify
