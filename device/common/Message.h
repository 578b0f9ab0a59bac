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

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simdev {

// The longest argument a message carries, in bytes: far more than any
// bundle identifier, URL or path the device sends, and small enough that a
// message of a few arguments fits in one channel packet.
inline constexpr size_t kMessageArgumentLimit = 16384;
// The largest packet a channel reads whole.
inline constexpr size_t kPacketLimit = 65536;

std::string joinMessage(const std::vector<std::string>& words);
std::vector<std::string> splitMessage(std::string_view text);
// True when `text` can be one argument of a message: no tab, line break or
// NUL byte, and shorter than kMessageArgumentLimit.
bool isMessageSafe(std::string_view text);

// Sequenced-packet channel helpers; false / nullopt when the peer is gone.
bool sendPacket(int fd, std::string_view message);
// A non-blocking read of one packet: nullopt when the peer has closed or
// failed, an empty string when nothing is waiting.
std::optional<std::string> receivePacket(int fd);

} // namespace simdev
