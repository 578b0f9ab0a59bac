// DeviceControl: inkwisp-device's hold on one device: its folder, the
// SpringBoard process behind it and the control socket to that process.
//
// Every failure is an error whose message is one line, ready for stderr.
#pragma once

#include "AppInfo.h"
#include "ControlClient.h"
#include "DeviceLayout.h"
#include "ScreenConfig.h"

#include <optional>
#include <string>
#include <vector>

namespace simdev {

struct BootOptions {
    ScreenConfig screen;
    bool withoutActivator = false;
    // The command that makes the folder a device, kept in its marker: a
    // demo may replace a device that a demo made, and nothing else.
    std::string createdBy = "boot";
};

// The default bound of a settle.
inline constexpr double SettleTimeout = 10;

class DeviceControl {
public:
    explicit DeviceControl(std::string root) : layout_ { std::move(root) } { }

    // $INKWISP_DEVICE_ROOT, else ~/.inkwisp-device (./.inkwisp-device
    // without a home folder).
    static std::string defaultRoot();

    const DeviceLayout& layout() const { return layout_; }
    // The folder is a device: it carries the marker boot leaves (or, from
    // before there was one, SpringBoard's bundle).
    bool exists() const;
    // The command that made the device ("boot", "demo"); empty for a
    // device from before the marker.
    std::string createdBy() const;
    // SpringBoard answers on the control socket.
    bool isRunning() const;
    // The pid in the pid file, when it is this device's SpringBoard.
    std::optional<int> springBoardPid() const;

    // Makes the folder a device (when it is new or empty; a folder that
    // holds anything else, or whose parent does not exist, is refused),
    // installs the device's own packages (the hooking platform, the action
    // library unless left out), the plug-ins' package built from the
    // current build and the system's bundles, starts SpringBoard in the
    // background and returns once it answers. `wasRunning` says the device
    // already ran and nothing was done.
    CFExpected_np<> boot(const BootOptions& options, bool* wasRunning = nullptr);
    // A device that is shut down goes back to what a first boot makes: its
    // apps, drawings, settings, log and packages go, and the system is
    // installed again with the same screen. Refused while it runs.
    CFExpected_np<> erase();
    // Copies an app bundle into Applications/; the identifier it has.
    CFExpected_np<std::string> install(const std::string& bundlePath);
    // Ends the app when it runs and removes its bundle.
    CFExpected_np<> uninstall(const std::string& bundleIdentifier);
    // The installed apps, in the order the home screen shows them.
    std::vector<AppInfo> installedApps() const;
    // Installs a .deb into the device's package database and file system;
    // "NAME VERSION" of what went in.
    CFExpected_np<std::vector<std::string>> installPackage(const std::string& file);
    // Removes an installed package and its files.
    CFExpected_np<> removePackage(const std::string& name);
    // Ends every process of the device; success when none is left.
    CFExpected_np<> shutdown();

    // Sends one request to SpringBoard; the reply's text on success.
    CFExpected_np<std::string> request(const std::vector<std::string>& words, double timeoutSeconds = 120) const;
    // Waits until the device is quiet: every app has answered with its
    // screen committed, none is launching, no process has a delayed call to
    // come and every notification sent has been handled. SpringBoard's
    // settle, then the notify center's, then SpringBoard's again for what
    // the notifications started, over until all three find nothing. An
    // error (ETIMEDOUT) after `timeoutSeconds`, naming what is still busy.
    CFExpected_np<> settle(double timeoutSeconds) const;
    // Posts `name` to the device's Darwin notify center, as a process of
    // the device would.
    void post(const std::string& name) const;

    // The screen as shown now.
    CFExpected_np<Bitmap> screen() const;

private:
    CFExpected_np<> bootLocked(const BootOptions& options);
    CFExpected_np<> installSystem(const BootOptions& options);
    CFExpected_np<> installPackages(const BootOptions& options);
    CFExpected_np<> startSpringBoard();
    // Makes the folder or checks it may become a device, then marks it.
    CFExpected_np<> claimFolder(const BootOptions& options);

    DeviceLayout layout_;
};

} // namespace simdev
