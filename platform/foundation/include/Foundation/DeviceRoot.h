// The device root: the folder that stands for "/" of the simulated device.
// Absolute device paths used by the system (/var/mobile/...) resolve under
// it; nothing outside it is read or written through device paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace device {

// Taken from $INKWISP_DEVICE_ROOT at start; hosts and tests may set it.
void setRoot(const std::string& root);
// Empty when no root is set.
const std::string& root();

// Maps a device path to a real path under the root. nullopt when no root is
// set, the path is not absolute, or a ".." component would leave the root.
std::optional<std::string> resolve(std::string_view devicePath);

} // namespace device
