// The device root: the folder that stands for "/" of the simulated device.
// Absolute device paths used by the system (/var/mobile/...) resolve under
// it; nothing outside it is read or written through device paths.
//
// Resolution is lexical: "." and empty components are dropped and ".."
// removes the previous component, so a path that would climb above "/" is
// refused rather than clamped. A real path made this way still follows
// symbolic links when opened; files whose content a device process trusts
// (settings, drawings) are opened with CFDeviceRootOpen_np instead, which
// never leaves the root.
#pragma once

#include <CoreFoundation/CFError_np.h>

#include <optional>
#include <string>
#include <string_view>

// The root in use: taken from $INKWISP_DEVICE_ROOT at start, or what the
// host set (CFDeviceRootSet_np, CFHost_np.h). Empty when no root is set.
const std::string& CFDeviceRoot_np();

// Maps a device path to a real path under the root: "/var/mobile/x" gives
// root + "/var/mobile/x". nullopt when no root is set, the path is not
// absolute, holds a NUL byte, or a ".." component would leave the root.
std::optional<std::string> CFDeviceRootResolve_np(std::string_view devicePath);

// Opens a device path with open(2) `flags` (close-on-exec is added) without
// ever leaving the device root: a symbolic link on the way that leads out of
// it (an absolute one, or one climbing above the root) is refused, and so is
// a "/proc" style magic link. Links that stay inside the root are followed.
// Returns the descriptor (the caller's to close), or the error saying why
// in a few words, its code ENOENT for a missing file or no device, EXDEV or
// ELOOP for a link out of the root, EINVAL for a path that is not absolute
// or climbs above "/"; errno is set to the code too.
CFExpected_np<int> CFDeviceRootOpen_np(std::string_view devicePath, int flags);
