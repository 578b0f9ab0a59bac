// The device root, as Foundation and the hosts name it: the folder that
// stands for "/" of the simulated device. Core Foundation owns it (see
// CFDeviceRoot_np.h for how paths resolve); these are its short names.
#pragma once

#include <CoreFoundation/CFDeviceRoot_np.h>

#include <optional>
#include <string>
#include <string_view>

namespace device {

inline void setRoot(const std::string& root) { CFDeviceRootSet_np(root); }
// Empty when no root is set.
inline const std::string& root() { return CFDeviceRoot_np(); }
// The real path of a device path; nullopt without a root or for a path
// that is not absolute, holds a NUL byte or would leave the root.
inline std::optional<std::string> resolve(std::string_view devicePath) { return CFDeviceRootResolve_np(devicePath); }

} // namespace device
