// DeviceControl: inkwisp-device's hold on one device: its folder, the
// SpringBoard process behind it and the control socket to that process.
//
// Every failure is reported as one line in `error`, ready for stderr.
#pragma once

#include "DeviceLayout.h"
#include "ScreenConfig.h"

#include <optional>
#include <string>
#include <vector>

namespace simdev {

struct BootOptions {
    ScreenConfig screen;
    bool withoutActivator = false;
};

class DeviceControl {
public:
    explicit DeviceControl(std::string root) : layout_ { std::move(root) } { }

    // $INKWISP_DEVICE_ROOT, else ~/.inkwisp-device (./.inkwisp-device
    // without a home folder).
    static std::string defaultRoot();

    const DeviceLayout& layout() const { return layout_; }
    bool exists() const;
    // SpringBoard answers on the control socket.
    bool isRunning() const;

    // Makes or reuses the folder, installs the device's own packages (the
    // hooking platform, the action library unless left out), the plug-ins'
    // package built from the current build and the system's bundles, starts
    // SpringBoard in the background and returns once it answers.
    bool boot(const BootOptions& options, std::string& error);
    // Copies an app bundle into Applications/.
    bool install(const std::string& bundlePath, std::string& error);
    // Installs a .deb into the device's package database and file system;
    // "NAME VERSION" of what went in, in `installed`.
    bool installPackage(const std::string& file, std::vector<std::string>& installed, std::string& error);
    // Removes an installed package and its files.
    bool removePackage(const std::string& name, std::string& error);
    // Ends every process of the device; true when none is left.
    bool shutdown(std::string& error);

    // Sends one request to SpringBoard; the reply's text on success.
    std::optional<std::string> request(const std::vector<std::string>& words, std::string& error,
                                       double timeoutSeconds = 120) const;
    // SpringBoard's settle, then the notify center's, then SpringBoard's
    // again for what the notifications started.
    bool settle(std::string& error) const;

    // The screen as shown now.
    std::optional<Bitmap> screen(std::string& error) const;

private:
    bool bootLocked(const BootOptions& options, std::string& error);
    bool installSystem(const BootOptions& options, std::string& error);
    bool installPackages(const BootOptions& options, std::string& error);
    bool startSpringBoard(std::string& error);
    // The pid in the pid file, when it is this device's SpringBoard.
    std::optional<int> springBoardPid() const;

    DeviceLayout layout_;
};

// Whether a process is alive (a zombie counts as gone).
bool processAlive(int pid);

} // namespace simdev
