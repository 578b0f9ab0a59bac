// BoundedServer: cpp-httplib's server with bounds a local process cannot
// stretch. The library serves each connection on a worker and bounds only
// each single read, so a client that sends its request a byte at a time
// holds a worker for as long as it likes; here every request (its line, its
// headers and its body) must have arrived within RequestReadLongest of its
// first byte, or the connection is closed. The listening socket takes a
// backlog of ListenBacklog and never shares its port (no SO_REUSEPORT), so a
// second server on a port in use fails to bind instead of splitting the
// connections with the first.
//
// A handler may ask for the connection it runs on (currentConnection) to
// watch its peer while it streams, or to close the connection once its
// answer is written (what the client still sends is then read and dropped
// for at most a second, so the answer is not lost to a reset).
#pragma once

#include <CoreFoundation/CFError_np.h>
#include <httplib.h>

#include <string>

namespace simdev {

inline constexpr int RequestReadLongestMs = 10000;
inline constexpr int ListenBacklog = 128;

class BoundedServer : public httplib::Server {
public:
    // The connection a handler runs on; only on that handler's thread.
    struct Connection {
        int socket = -1;
        bool closeAfterAnswer = false;
    };
    static Connection* currentConnection();

    // Binds `address` (numeric) at `port`, 0 for any free port; the port
    // bound, or why none is.
    CFExpected_np<int> bindTo(const std::string& address, int port);

private:
    bool process_and_close_socket(socket_t sock) override;
};

} // namespace simdev
