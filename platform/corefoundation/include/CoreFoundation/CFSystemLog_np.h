// The system log's one writer. Each call writes one line,
//
//     Dec 22 15:04:05.123 NAME[PID]: TEXT
//
// (local time, to the millisecond, in the form the system log has always
// used; NAME is the executable's name unless the host set another with
// CFSystemLogSetProcessName_np, CFHost_np.h), appended in one write to the device's system log, var/log/syslog
// under the device root, and echoed to stderr. Without a device root only
// stderr gets it. The text is written as given, except that line breaks
// inside it become spaces so that one call is always one line.
//
// Core Foundation reports, writes files and decodes images as every layer of
// the platform does (CONTRIBUTING.md, "Errors, files and images"). Core
// Foundation is the lowest layer that logs, so the log and the one file
// writer and reader live here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

void CFSystemLogWrite_np(std::string_view text);

// Tests: keep the texts this process logs from now on, as they appear in
// the line (line breaks already replaced).
void CFSystemLogStartCapture_np();
std::vector<std::string> CFSystemLogCapturedTexts_np();
void CFSystemLogClearCapture_np();
// Whether lines also go to stderr (on by default).
void CFSystemLogSetEcho_np(bool echo);
