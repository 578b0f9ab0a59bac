// Messages between the programs of one device: a command word and its
// arguments joined by tabs. Arguments never hold a tab or a line break
// (bundle identifiers, URLs and paths that the sender checked).
//
// Two carriers use them:
//   - the control socket (inkwisp-device -> SpringBoard): one request per
//     connection, then one reply, "ok" or "error" followed by a line break
//     and the reply's text;
//   - an app's channel (SpringBoard <-> app host), a socket pair of
//     sequenced packets, one message a packet.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simdev {

std::string joinMessage(const std::vector<std::string>& words);
std::vector<std::string> splitMessage(std::string_view text);
// True when `text` can be one argument of a message.
bool isMessageSafe(std::string_view text);

// Sequenced-packet channel helpers; false / nullopt when the peer is gone.
bool sendPacket(int fd, std::string_view message);
// A non-blocking read of one packet: nullopt when the peer has closed or
// failed, an empty string when nothing is waiting.
std::optional<std::string> receivePacket(int fd);

} // namespace simdev
