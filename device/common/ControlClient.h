// ControlClient: the client side of SpringBoard's control socket, and
// whether one of the device's processes is still alive. The command line
// and the end-to-end tests both reach a running device through these.
#pragma once

#include "DeviceLayout.h"

#include <CoreFoundation/CFError_np.h>

#include <optional>
#include <string>
#include <vector>

namespace simdev {

// Sends one request (its words joined as a message) to the SpringBoard of
// `layout` and waits up to `timeoutSeconds` for the reply: the reply's
// text when it is "ok", otherwise an error saying why in one line (no
// device running, SpringBoard's own error, or no answer in time).
CFExpected_np<std::string> controlRequest(const DeviceLayout& layout, const std::vector<std::string>& words,
                                          double timeoutSeconds);

// Whether a process is alive (a zombie counts as gone).
bool processAlive(int pid);

} // namespace simdev
