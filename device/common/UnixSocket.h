// Unix stream sockets named by a path of any length. A socket address holds
// at most 107 bytes of path; longer paths are reached through the folder,
// opened first and named by its descriptor under /proc/self/fd, so a device
// root can be as deep as the user likes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace simdev {

// A listening socket at `path`, non-blocking and close-on-exec. A socket
// file left there by a dead process is replaced. -1 with `error` set on
// failure.
int listenUnix(const std::string& path, std::string& error);

enum class ConnectResult { Connected, NobodyListening, Failed };
// Connects a blocking, close-on-exec socket to `path`. NobodyListening when
// there is no socket file or only a stale one (its process is gone).
ConnectResult connectUnix(const std::string& path, int& fd, std::string& error);

// Writes all of `bytes`; false when the peer is gone.
bool sendAll(int fd, std::string_view bytes);
// Reads until the peer closes or `timeoutSeconds` pass; nullopt on timeout
// or error. At most `limit` bytes are kept.
std::optional<std::string> readAll(int fd, double timeoutSeconds, size_t limit = 64u << 20);

} // namespace simdev
