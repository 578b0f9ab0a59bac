// Packages: how software reaches a device, as on a phone. Packages are .deb
// files built with dpkg-deb; the device keeps its package database where
// dpkg keeps it (DEVICE/var/lib/dpkg, so `dpkg --root DEVICE -l` lists what
// is installed), and dpkg installs and removes them there.
//
// The device offers two things itself, the hooking platform and the action
// library; stand-in packages of the phone's names (mobilesubstrate,
// libactivator) own their files, so packages that depend on them install.
//
// Every failure is an error of one line. What a package may hold and do on
// the device is PackageCheck.h's.
#pragma once

#include "DeviceLayout.h"

#include <CoreFoundation/CFError_np.h>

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
CFExpected_np<std::string> buildPluginPackage(const std::string& folder);

// Where a package comes from: the device's own (boot's, which bear the
// device's names) or anywhere else.
enum class PackageOrigin { device, outside };

class DevicePackages {
public:
    explicit DevicePackages(DeviceLayout layout) : layout_ { std::move(layout) } { }

    // The device has a package database.
    bool exists() const;
    // Makes the database when there is none and lets it take packages of
    // the device's architecture.
    CFExpected_np<> prepare();
    // Builds the stand-ins in `folder`: the hooking platform's (its plug-in
    // folder) and, with `withActivator`, the action library's (the library
    // and its listener folder). Their paths.
    CFExpected_np<std::vector<std::string>> buildStandIns(const std::string& folder, bool withActivator);

    // Installs the packages as one step. Each is first read and checked
    // (PackageCheck.h): a package that would reach outside the device, has
    // maintainer scripts, takes over the device's own packages (unless it
    // is one of them, `origin` device), is of another architecture or is
    // over the limits is refused in one line. Dependencies are then checked
    // by a trial install against a copy of the database, so a refused
    // package leaves the device as it was; `forceDepends` lets unmet
    // dependencies through. dpkg runs no trigger, and no package with a
    // script gets this far. On success, "NAME VERSION" of each package in
    // `installed`.
    CFExpected_np<> install(const std::vector<std::string>& files, PackageOrigin origin, bool forceDepends,
                            std::vector<std::string>* installed = nullptr);
    // Removes a package and every file it installed. The stand-ins are part
    // of the device and are refused; so is a package others depend on.
    CFExpected_np<> remove(const std::string& name);

    // dpkg knows the package (installed, or left partly installed).
    bool isKnown(const std::string& name) const;

    // Removes a package whatever depends on it (boot without the action
    // library).
    CFExpected_np<> purgeForced(const std::string& name);

private:
    // An error saying why when the database holds a
    // maintainer script (one a package brought before the device checked
    // packages, or one put there by hand): dpkg would run it, so nothing is
    // installed or removed.
    CFExpected_np<> refuseScriptsInDatabase() const;
    CFExpected_np<> purge(const std::string& name, bool forceDepends);

    DeviceLayout layout_;
};

} // namespace simdev
