// PanelConfig: what the drawing panel does when it is next opened, set by
// `inkwisp-device panel` and kept until the next such command.
//   - strokes: draw the strokes file copied into the device (else the
//     built-in sample);
//   - clear: publish "enabled" false, which takes the drawing off;
//   - stay: publish but do not ask to go back to the app.
#pragma once

#include <CoreFoundation/CFError_np.h>

#include <string>

namespace simdev {

struct PanelConfig {
    bool useStrokesFile = false;
    bool clear = false;
    bool stay = false;

    static PanelConfig read(const std::string& path);
    CFExpected_np<> write(const std::string& path) const;
};

} // namespace simdev
