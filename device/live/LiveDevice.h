// LiveDevice: everything the live page reads from and asks of one running
// device, in one place, so the page follows the device's own accessors:
// the screen through SpringBoard's `screen` request (DeviceControl), the
// pasteboard through the file the pasteboard keeps, the apps through the
// catalogue SpringBoard reads, the log from the system log, and actions
// through SpringBoard's control requests.
//
// Safe to use from several threads at once: every call opens its own
// connection or file.
#pragma once

#include "Bitmap.h"
#include "DeviceControl.h"
#include "FrameDamage.h"
#include "ScreenConfig.h"

#include <CoreFoundation/CFError_np.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simdev {

struct LiveApp {
    std::string bundleIdentifier;
    std::string name;
};

// The screen's state as SpringBoard counts it. Sequence numbers start again
// at each boot, which `boot` (SpringBoard's pid, 0 for none) tells apart.
struct ScreenState {
    uint64_t sequence = 0;
    std::string front;
    int boot = 0;
    // The front app's frame buffer sequence the screen shows (0 for the
    // home screen), and where the screen changed since the frame waited
    // after.
    uint64_t appSequence = 0;
    FrameDamage damage = FrameDamage::whole();
};

// The screen read whole: its pixels, the frame buffer they came from
// (empty when the home screen was drawn for want of one) and that buffer's
// sequence.
struct ScreenFrame {
    Bitmap bitmap;
    std::string path;
    uint64_t sequence = 0;
};

class LiveDevice {
public:
    explicit LiveDevice(const std::string& root);

    const DeviceLayout& layout() const { return control_.layout(); }
    bool isRunning() const { return control_.isRunning(); }
    const ScreenConfig& screen() const { return screen_; }

    // The screen as shown now, as PNG.
    CFExpected_np<std::string> screenPng() const;
    // The screen as shown now, with where it came from.
    CFExpected_np<ScreenFrame> screenFrame() const;
    // The frame buffer of the app `bundleIdentifier`.
    std::string frameFile(const std::string& bundleIdentifier) const { return layout().screenFile(bundleIdentifier); }
    // Waits until the screen's sequence number is above `after`, or until
    // `stopFd` becomes readable (an error of code ECANCELED and no message
    // then), or fails.
    CFExpected_np<ScreenState> waitForScreen(uint64_t after, int stopFd) const;

    // The pasteboard's image as PNG; nullopt when it holds none.
    std::optional<std::string> pasteboardPng() const;
    // Changes whenever the pasteboard's content may have changed.
    std::string pasteboardStamp() const;

    // The apps a person can launch (the drawing panel is the system's).
    std::vector<LiveApp> apps() const;

    // The system log from byte `offset` on (at most `limit` bytes); the
    // offset after what was read in `next`. A log that shrank is read from
    // its start.
    std::string logSince(uint64_t offset, uint64_t& next, size_t limit = 1u << 20) const;

    // SpringBoard's requests; the reply's text, or why there is none.
    CFExpected_np<std::string> launch(const std::string& bundleIdentifier) const;
    CFExpected_np<std::string> home() const;
    CFExpected_np<std::string> fire() const;
    // Waits up to `timeoutSeconds` until the device is quiet (DeviceControl).
    CFExpected_np<> settle(double timeoutSeconds) const { return control_.settle(timeoutSeconds); }
    // Stages of a touch: (phase, x, y) in points, in order.
    CFExpected_np<std::string> touch(const std::vector<std::string>& stages) const;
    // One of the drawing panel's tools (PanelTools.h), as words.
    CFExpected_np<std::string> panelTool(const std::vector<std::string>& words) const;
    // The panel's pen as the page shows it: "none" while no one draws by
    // hand, else PanelToolState::line(); and a stamp that changes with it.
    std::string panelTools() const;
    std::string panelToolsStamp() const;

    // The folders whose changes the page hears of: the run folder (the
    // pasteboard), the log's and the applications'.
    std::vector<std::string> watchedFolders() const;

private:
    DeviceControl control_;
    ScreenConfig screen_;
};

} // namespace simdev
