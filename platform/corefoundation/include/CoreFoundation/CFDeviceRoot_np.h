// The device root: the folder that stands for "/" of the simulated device.
// Absolute device paths used by the system (/var/mobile/...) resolve under
// it; nothing outside it is read or written through device paths.
//
// Resolution is lexical: "." and empty components are dropped and ".."
// removes the previous component, so a path that would climb above "/" is
// refused rather than clamped. Symbolic links inside the root are followed
// as the file system does; the device folder is expected to hold none that
// point out of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Taken from $INKWISP_DEVICE_ROOT at start; hosts and tests may set it
// (before other threads use it). Trailing slashes are dropped; an empty
// root means no device.
void CFDeviceRootSet_np(const std::string& root);
// Empty when no root is set.
const std::string& CFDeviceRoot_np();

// Maps a device path to a real path under the root: "/var/mobile/x" gives
// root + "/var/mobile/x". nullopt when no root is set, the path is not
// absolute, holds a NUL byte, or a ".." component would leave the root.
std::optional<std::string> CFDeviceRootResolve_np(std::string_view devicePath);
