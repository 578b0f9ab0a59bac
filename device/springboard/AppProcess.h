// AppProcess: one running app as SpringBoard sees it, a child process with
// a channel (a socket pair) on its fd 3. The child dies with SpringBoard
// (parent-death signal) and quits by itself when the channel closes, so no
// app outlives its device.
//
// Messages to the app wait in `outbox` until it said "ready" (its loader
// ran, its windows exist and its first frame is committed).
#pragma once

#include <CoreFoundation/CFError_np.h>

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace simdev {

struct AppProcess {
    std::string bundleIdentifier;
    pid_t pid = -1;
    int channel = -1;
    bool ready = false;
    // It announced a committed frame.
    bool framed = false;
    std::vector<std::string> outbox;
    // URLs sent to the app so far; an app that asks to leave the front says
    // how many it has received, so a request made before the latest URL
    // reached it is told apart.
    uint64_t urlsSent = 0;

    // Starts `program` with `arguments` (argv[1...]), the channel on fd 3 and
    // its output appended to `outputPath`; an error saying why it did not
    // start.
    static CFExpected_np<AppProcess> spawn(const std::string& bundleIdentifier, const std::string& program,
                                           const std::vector<std::string>& arguments, const std::string& outputPath);

    // Sends now when ready, else queues.
    void send(const std::string& message);
    // Ends the process at once and reaps it.
    void killNow();
    // Closes the channel and reaps the process (which exits on its own when
    // the channel closes, or is killed after `graceSeconds`).
    void stop(double graceSeconds);
};

} // namespace simdev
