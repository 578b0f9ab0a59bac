// The system log, from Foundation. Each call writes one line through Core
// Foundation's writer (CFSystemLog_np.h): "DATE NAME[PID]: TEXT", appended
// to the device's var/log/syslog and echoed to stderr, line breaks inside
// the text turned into spaces.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFSystemLog_np.h>

#include <string>
#include <string_view>
#include <vector>

extern "C" {
// Writes one line of `format` expanded with the arguments: "%@" gives a
// string's text, "(null)" for nil and "<ClassName: 0xADDR>" for any other
// object; "%%" gives "%"; every other conversion is printf's. A nil format
// logs "(null)". Pass literals only: text from elsewhere goes through
// NSLogText_np, so a '%' inside it can never read an argument.
void NSLog(CFStringRef format, ...);
}

// One line of `text` exactly as given.
inline void NSLogText_np(std::string_view text) { CFSystemLogWrite_np(text); }

inline void NSLogStartCapture_np() { CFSystemLogStartCapture_np(); }
inline std::vector<std::string> NSLogCapturedTexts_np() { return CFSystemLogCapturedTexts_np(); }
inline void NSLogClearCapture_np() { CFSystemLogClearCapture_np(); }
inline void NSLogSetEcho_np(bool echo) { CFSystemLogSetEcho_np(echo); }
