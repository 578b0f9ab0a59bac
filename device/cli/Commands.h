// The commands of inkwisp-device. Each takes the device and the words after
// the command's name, writes its output to stdout and returns the exit
// status; a failure is one line on stderr and a non-zero status.
#pragma once

#include "DeviceControl.h"

#include <string>
#include <vector>

namespace simdev {

using Arguments = std::vector<std::string>;

int bootCommand(DeviceControl& device, const Arguments& args);
int installCommand(DeviceControl& device, const Arguments& args);
int installPackageCommand(DeviceControl& device, const Arguments& args);
int removePackageCommand(DeviceControl& device, const Arguments& args);
int launchCommand(DeviceControl& device, const Arguments& args);
int frontCommand(DeviceControl& device, const Arguments& args);
int fireCommand(DeviceControl& device, const Arguments& args);
int postCommand(DeviceControl& device, const Arguments& args);
int settleCommand(DeviceControl& device, const Arguments& args);
int screenshotCommand(DeviceControl& device, const Arguments& args);
int pasteboardCommand(DeviceControl& device, const Arguments& args);
int logCommand(DeviceControl& device, const Arguments& args);
int panelCommand(DeviceControl& device, const Arguments& args);
int killCommand(DeviceControl& device, const Arguments& args);
int shutdownCommand(DeviceControl& device, const Arguments& args);
// Builds the plug-ins' package for the simulated device; needs no device.
int buildPackageCommand(const Arguments& args);
// The whole cycle on a fresh device; see Demo.cpp.
int demoCommand(const Arguments& args);

// One line on stderr, "inkwisp-device: TEXT"; returns 1.
int fail(const std::string& text);

} // namespace simdev
