// LiveSession: whether a person is at the device's live page. While
// `inkwisp-device serve` runs it keeps its pid in the device's run folder,
// and the drawing panel then draws with the person's touches instead of
// its scripted strokes.
#pragma once

#include "DeviceLayout.h"

#include <string>

namespace simdev {

class LiveSession {
public:
    static std::string markerPath(const DeviceLayout& layout) { return layout.runDir() + "/live.pid"; }

    // Marks the device live for this process.
    static bool begin(const DeviceLayout& layout, std::string& error);
    // Unmarks it, unless another serve has marked it since.
    static void end(const DeviceLayout& layout);
    // A serve that is still running marked the device.
    static bool isActive(const DeviceLayout& layout);
};

} // namespace simdev
