// The system log. Each call writes one line, `TIME NAME[PID]: TEXT`, to the
// device's system log (var/log/syslog under the device root) and to stderr.
// The text is written as given: no format arguments are expanded.
#pragma once

#include <Foundation/NSString.h>

#include <string>
#include <vector>

void NSLog(const NSString* text);
void NSLogText_np(std::string_view text);

// The process name in log lines; hosts set it (an app's CFBundleExecutable,
// "SpringBoard"). Defaults to the executable's name.
void NSLogSetProcessName_np(const std::string& name);
const std::string& NSLogProcessName_np();

// Tests: keep the texts this process logs from now on.
void NSLogStartCapture_np();
std::vector<std::string> NSLogCapturedTexts_np();
void NSLogClearCapture_np();
// Whether lines also go to stderr (on by default).
void NSLogSetEcho_np(bool echo);
