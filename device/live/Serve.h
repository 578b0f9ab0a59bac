// `inkwisp-device serve [--port N] [--bind ADDR]`: the running device's live
// page, until Ctrl-C (see LiveServer).
#pragma once

#include "DeviceControl.h"

#include <string>
#include <vector>

namespace simdev {

int serveCommand(DeviceControl& device, const std::vector<std::string>& args);

} // namespace simdev
