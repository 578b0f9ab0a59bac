// DeviceLayout: where everything of one simulated device lives under its
// root folder. The file system part (var/, Library/, Applications/, usr/,
// System/) stands for the phone's own; run/ holds the run-time state
// (sockets, committed screens, the pasteboard) of the processes now
// running, so a reboot may clear it.
//
// Every path is a real path on this machine. Nothing here touches the disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace simdev {

// A short name that stands for a bundle identifier in file names of the
// device's own (an identifier may be as long as a file name can be): the
// identifier's first 32 characters, then a 64-bit FNV-1a hash of all of it
// in hex. The same in every process, so an app and SpringBoard agree.
inline std::string shortNameOf(const std::string& bundleIdentifier)
{
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : bundleIdentifier) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return bundleIdentifier.substr(0, 32) + "-" + hex;
}

struct DeviceLayout {
    // Absolute, without a trailing slash.
    std::string root;

    // Marks the folder as a device, and says which command made it.
    std::string deviceMarker() const { return root + "/.inkwisp-device.plist"; }
    std::string runDir() const { return root + "/run"; }
    // SpringBoard's control socket, the only way in from the command.
    std::string controlSocket() const { return runDir() + "/springboard.sock"; }
    std::string springBoardPidFile() const { return runDir() + "/springboard.pid"; }
    // Standard output and error of every host of the device.
    std::string hostOutput() const { return runDir() + "/hosts.out"; }
    // The screen size and scale chosen at boot.
    std::string screenConfig() const { return runDir() + "/screen.plist"; }
    // What the drawing panel does on its next open (`inkwisp-device panel`).
    std::string panelConfig() const { return runDir() + "/panel.plist"; }
    std::string panelStrokes() const { return runDir() + "/panel-strokes.plist"; }
    // The drawing panel's pen while a person draws by hand (PanelTools.h),
    // for the live page; gone when no one does.
    std::string panelToolsFile() const { return runDir() + "/panel-tools.plist"; }
    std::string screensDir() const { return runDir() + "/screens"; }
    // The last committed frame of an app (see FrameFile), named by the
    // identifier's short name.
    std::string screenFile(const std::string& bundleId) const
    {
        return screensDir() + "/" + shortNameOf(bundleId) + ".frame";
    }
    std::string pasteboardFile() const { return runDir() + "/pasteboard.png"; }
    // The packages boot built and installed.
    std::string packagesCacheDir() const { return runDir() + "/packages"; }

    std::string systemLog() const { return root + "/var/log/syslog"; }
    // The package database, where dpkg keeps it, and dpkg's log.
    std::string dpkgDir() const { return root + "/var/lib/dpkg"; }
    std::string dpkgLog() const { return root + "/var/log/dpkg.log"; }
    // The per-app settings and drawing files, and the same folder relative
    // to the root.
    std::string preferencesDir() const { return root + "/" + preferencesRelative(); }
    static std::string preferencesRelative() { return "var/mobile/Library/Preferences/InkWisp"; }
    // The folder of the apps' own preferences (the drawing panel keeps its
    // last pen there, as BUNDLE_ID.plist), relative to the root.
    static std::string appPreferencesRelative() { return "var/mobile/Library/Preferences"; }
    std::string applicationsDir() const { return root + "/Applications"; }
    std::string dynamicLibrariesDir() const { return root + "/Library/MobileSubstrate/DynamicLibraries"; }
    std::string usrLibDir() const { return root + "/usr/lib"; }
    std::string activatorLibrary() const { return usrLibDir() + "/libactivator.so"; }
    std::string springBoardBundle() const { return root + "/System/Library/CoreServices/SpringBoard.app"; }
    std::string panelBundle() const { return applicationsDir() + "/InkWispPanel.app"; }
};

} // namespace simdev
