/*
 * Joins words into tab-separated text, splits them again, and moves such text over a packet
 * socket. Joining does not check its words: only those that pass isMessageSafe are sure to split
 * back as they were.
 */
#include "Message.h"

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>

namespace simdev {

std::string joinMessage(const std::vector<std::string>& words)
{
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i)
            text.push_back('\t');
        text += words[i];
    }
    return text;
}

std::vector<std::string> splitMessage(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    std::vector<std::string> words;
    // One word more than there are tabs. Empty words are kept, so two tabs in a row give one, and
    // empty text gives a single empty word, never an empty list.
    words.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\t')) + 1);
    size_t start = 0;
    for (;;) {
        size_t tab = text.find('\t', start);
        words.emplace_back(text.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    return words;
}

bool isMessageSafe(std::string_view text)
{
    for (char c : text)
        if (c == '\t' || c == '\n' || c == '\r' || c == '\0')
            return false;
    return text.size() < kMessageArgumentLimit;
}

bool sendPacket(int fd, std::string_view message)
{
    for (;;) {
        // MSG_NOSIGNAL makes a closed peer an error returned here instead of a SIGPIPE that could
        // end the process.
        ssize_t n = send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        return n == static_cast<ssize_t>(message.size());
    }
}

std::optional<std::string> receivePacket(int fd)
{
    char buffer[kPacketLimit];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return std::string();
        // Zero means the peer closed; negative values left here are real failures.
        if (n <= 0)
            return std::nullopt;
        // An empty packet is never sent, so an empty string always means
        // "nothing waiting".
        return std::string(buffer, static_cast<size_t>(n));
    }
}

} // namespace simdev
