// Packages: how software reaches a device, as on a phone. Packages are .deb
// files built with dpkg-deb; the device keeps its package database where
// dpkg keeps it (DEVICE/var/lib/dpkg, so `dpkg --root DEVICE -l` lists what
// is installed), and dpkg installs and removes them there.
//
// The device offers two things itself, the hooking platform and the action
// library; stand-in packages of the phone's names (mobilesubstrate,
// libactivator) own their files, so packages that depend on them install.
//
// Every failure is one line in `error`.
#pragma once

#include "DeviceLayout.h"

#include <optional>
#include <string>
#include <vector>

namespace simdev {

// The architecture of every package made for the simulated device. No phone
// has it, so such a package can never be installed on one.
inline constexpr char DeviceArchitecture[] = "inkwisp-sim";
inline constexpr char SubstratePackage[] = "mobilesubstrate";
inline constexpr char ActivatorPackage[] = "libactivator";

// Builds the plug-ins' package in `folder` from packaging/: its control
// file, with the device's architecture, layout/, and each plug-in built
// beside this command under the phone's name NAME.dylib beside its filter
// plist NAME.plist (packaging/NAME.plist). The path of the .deb.
std::optional<std::string> buildPluginPackage(const std::string& folder, std::string& error);

class DevicePackages {
public:
    explicit DevicePackages(DeviceLayout layout) : layout_ { std::move(layout) } { }

    // The device has a package database.
    bool exists() const;
    // Makes the database when there is none and lets it take packages of
    // the device's architecture.
    bool prepare(std::string& error);
    // Builds the stand-ins in `folder`: the hooking platform's (its plug-in
    // folder) and, with `withActivator`, the action library's (the library
    // and its listener folder). Their paths.
    std::optional<std::vector<std::string>> buildStandIns(const std::string& folder, bool withActivator,
                                                          std::string& error);

    // Installs the packages as one step. Dependencies are checked first by
    // a trial install against a copy of the database, so a refused package
    // leaves the device as it was; `forceDepends` lets unmet dependencies
    // through. On success, "NAME VERSION" of each package in `installed`.
    bool install(const std::vector<std::string>& files, bool forceDepends, std::string& error,
                 std::vector<std::string>* installed = nullptr);
    // Removes a package and every file it installed. The stand-ins are part
    // of the device and are refused; so is a package others depend on.
    bool remove(const std::string& name, std::string& error);

    // dpkg knows the package (installed, or left partly installed).
    bool isKnown(const std::string& name) const;

    // Removes a package whatever depends on it (boot without the action
    // library).
    bool purgeForced(const std::string& name, std::string& error);

private:
    bool purge(const std::string& name, bool forceDepends, std::string& error);

    DeviceLayout layout_;
};

} // namespace simdev
