// The system log's one writer. Each call writes one line,
//
//     Dec 22 15:04:05.123 NAME[PID]: TEXT
//
// (local time, to the millisecond, in the form the system log has always
// used), appended in one write to the device's system log, var/log/syslog
// under the device root, and echoed to stderr. Without a device root only
// stderr gets it. The text is written as given, except that line breaks
// inside it become spaces so that one call is always one line.
//
// How Core Foundation reports, writes and decodes, one way each as in the
// rest of the platform: a runtime condition (bad input, a file that cannot
// be read or written) is one line in the system log (CFSystemLogWrite_np,
// NSLogText_np above Core Foundation) and a failure value to the caller,
// with the reason in an optional `std::string* why` where a caller may show
// it; a programming error (a message nothing answers, an over-release)
// aborts with one line. Files are written and read through CFFile_np.h;
// images are decoded and encoded through UIImageDecodePNG_np and
// UIImageEncodePNG_np (UIImage.h). Core Foundation is the lowest layer that
// logs, so the log and the one file writer and reader live here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

void CFSystemLogWrite_np(std::string_view text);

// The process name in log lines; hosts set it (an app's CFBundleExecutable,
// "SpringBoard"). Defaults to the executable's name.
void CFSystemLogSetProcessName_np(const std::string& name);

// Tests: keep the texts this process logs from now on, as they appear in
// the line (line breaks already replaced).
void CFSystemLogStartCapture_np();
std::vector<std::string> CFSystemLogCapturedTexts_np();
void CFSystemLogClearCapture_np();
// Whether lines also go to stderr (on by default).
void CFSystemLogSetEcho_np(bool echo);
