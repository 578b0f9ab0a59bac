// Unix stream sockets named by a path of any length. A socket address holds
// at most 107 bytes of path; longer paths are reached through the folder,
// opened first and named by its descriptor under /proc/self/fd, so a device
// root can be as deep as the user likes.
#pragma once

#include <CoreFoundation/CFError_np.h>

#include <optional>
#include <string>
#include <string_view>

namespace simdev {

// A listening socket at `path`, non-blocking and close-on-exec, the
// caller's to close. A socket file left there by a dead process is
// replaced.
CFExpected_np<int> listenUnix(const std::string& path);

// Connects a blocking, close-on-exec socket to `path`; the descriptor is
// the caller's to close.
CFExpected_np<int> connectUnix(const std::string& path);
// Whether connectUnix's error says nobody listens: there is no socket file,
// or only a stale one (its process is gone).
bool nobodyListening(const CFError_np& error);

// Writes all of `bytes`; false when the peer is gone.
bool sendAll(int fd, std::string_view bytes);
// Reads until the peer closes or `timeoutSeconds` pass; nullopt on timeout
// or error. At most `limit` bytes are kept.
std::optional<std::string> readAll(int fd, double timeoutSeconds, size_t limit = 64u << 20);

} // namespace simdev
