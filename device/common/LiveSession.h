// LiveSession: whether a person is at the device's live page. Every
// `inkwisp-device serve` that runs keeps a marker of its own, named by its
// pid, in the device's run folder, and the drawing panel draws with the
// person's touches instead of its scripted strokes while any of them is
// still running. One serve stopping leaves the others' sessions as they
// are; a serve that was killed leaves a marker whose pid is gone, which
// counts for nothing.
#pragma once

#include <CoreFoundation/CFError_np.h>

#include "DeviceLayout.h"

#include <string>
#include <vector>

#include <sys/types.h>

namespace simdev {

class LiveSession {
public:
    static std::string markerFolder(const DeviceLayout& layout) { return layout.runDir() + "/live"; }

    // Marks the device live for this process.
    static CFExpected_np<> begin(const DeviceLayout& layout);
    // Takes this process's mark away; the others' stay.
    static void end(const DeviceLayout& layout);
    // A serve that is still running marked the device.
    static bool isActive(const DeviceLayout& layout) { return !servers(layout).empty(); }
    // The pids of the serves still running that marked the device.
    static std::vector<pid_t> servers(const DeviceLayout& layout);
};

} // namespace simdev
