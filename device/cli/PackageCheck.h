// PackageCheck: what a package must be before dpkg sees it on this device.
// dpkg unpacks where a package says and follows what it finds on the way,
// and runs a package's scripts as whoever runs it; so a package is first
// read (its control file and the member lists of its two archives, as tar
// lists them) and refused, in one line, when any of it would reach past
// the device's root or take over what the device owns:
//
//   - a member named with a ".." component or an absolute path;
//   - a link whose target leaves the root, a hard link to anything but a
//     file of the package, or any member whose path passes through a link
//     (one the package ships, or one already in the device's root);
//   - a device file, pipe or socket, or a set-user-ID or set-group-ID file;
//   - any maintainer script (preinst, postinst, prerm, postrm, config,
//     triggers): packages with scripts are not installed on this device;
//   - a package named as one the device owns, or whose Conflicts,
//     Replaces, Breaks or Provides names one;
//   - an architecture other than the device's own or "all";
//   - more than the limits below.
//
// The check is a pure function of what the package says of itself and of
// which paths are links in the device's root (asked through a callback),
// so the tests and the fuzzer run it in memory.
#pragma once

#include <CoreFoundation/CFError_np.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simdev {

// The limits of one package (README, "Packages"): the sizes of its files
// together, and its members (files, folders and links) in number.
inline constexpr uint64_t PackageMaxInstalledBytes = uint64_t(64) << 20;
inline constexpr size_t PackageMaxMembers = 10000;
// Its control file; every other control member is a script or a short
// list.
inline constexpr size_t PackageMaxControlBytes = size_t(64) << 10;
// A member's name or a link's target, in bytes: what a path on the
// device's file system can hold (PATH_MAX less its NUL).
inline constexpr size_t PackageMaxPathBytes = 4095;

// The control members dpkg runs.
inline constexpr std::array<std::string_view, 6> MaintainerScripts
    = { "preinst", "postinst", "prerm", "postrm", "config", "triggers" };

// One member of an archive, as `tar --list --verbose` shows it.
struct PackageMember {
    enum class Kind { file, folder, symlink, hardlink, other };
    Kind kind = Kind::file;
    // As the archive names it ("./usr/lib/x", "./usr/lib/").
    std::string path;
    // A link's target as the archive holds it: a symbolic link's text, or
    // the member a hard link names.
    std::string target;
    uint64_t size = 0;
    // Set-user-ID or set-group-ID.
    bool setId = false;
};

// The members in the output of `tar --list --verbose --numeric-owner
// --quoting-style=c --absolute-names`, one a line; an error when a line is
// not one tar writes so.
CFExpected_np<std::vector<PackageMember>> parseMemberList(std::string_view listing);
// The same into `members`, whose elements (and what their names hold) are
// reused, so reading many listings allocates little; on an error it holds
// the members before the line in error.
CFExpected_np<> parseMemberList(std::string_view listing, std::vector<PackageMember>& members);

// What a package says of itself.
struct PackageContents {
    // The control file's text.
    std::string control;
    // The members of the control archive and of the data archive.
    std::vector<PackageMember> controlMembers;
    std::vector<PackageMember> members;
};

// What the device takes.
struct DeviceRules {
    // The one architecture besides "all".
    std::string architecture;
    // Packages the device owns: none may take their name or name them in
    // Conflicts, Replaces, Breaks or Provides.
    std::vector<std::string> ownedPackages;
    // Whether a path below the root ("usr/lib") is a symbolic link in the
    // device's root now; never called with the root itself.
    std::function<bool(std::string_view)> isLinkInRoot;
};

// nullopt when the device takes the package; otherwise the first reason it
// does not, in one line without the package's name.
std::optional<std::string> packageRefusal(const PackageContents& package, const DeviceRules& device);

// A package name as Debian allows one (lower case, so never an option).
bool isPackageName(std::string_view name);

} // namespace simdev
