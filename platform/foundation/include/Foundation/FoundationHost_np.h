// Foundation's host hooks: what the process that hosts the platform (the
// device's SpringBoard, app and panel hosts, a test) tells Foundation about
// itself before the code it runs starts. Core Foundation's hooks below it
// (the device root, the run loop, the notify center's settling) come with
// it.
#pragma once

#include <CoreFoundation/CFHost_np.h>

#include <string>

// The main bundle becomes the bundle at `path` (a real file-system path,
// not a device path): an app's folder inside the device, SpringBoard's.
// Hosts set it before loading plug-ins. Bundles handed out before stay
// valid.
void NSBundleSetMainBundlePath_np(const std::string& path);

// The process name in system log lines (an app's CFBundleExecutable,
// "SpringBoard"); the executable's name until a host sets one.
inline void NSLogSetProcessName_np(const std::string& name) { CFSystemLogSetProcessName_np(name); }
