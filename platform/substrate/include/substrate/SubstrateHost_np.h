// The hooking platform's host interface: the plug-in loader, which loads
// the plug-ins that a process is meant to have.
//
// How the hooking platform reports, writes and decodes, one way each as in
// the rest of the platform: a runtime condition (bad input, a file that
// cannot be read or written) is one line in the system log
// (CFSystemLogWrite_np, NSLogText_np above Core Foundation) and a failure
// value to the caller, a CFExpected_np whose CFError_np holds the reason
// where a caller may show it (CoreFoundation/CFError_np.h); a programming
// error (a message nothing answers, an over-release) aborts with one line. Files are written and read
// through CFFile_np.h; images are decoded and encoded through
// UIImageDecodePNG_np and UIImageEncodePNG_np (UIImage.h). A plug-in that is
// not loaded, or a hook refused, is a log line, never an abort: the host
// process goes on.
#pragma once

#include <string>
#include <vector>

namespace substrate {

// What a host process says about itself so filters can be matched.
struct ProcessDescription {
    // The folder that stands for "/" of the device; plug-ins are looked for
    // in <deviceRoot>/Library/MobileSubstrate/DynamicLibraries. Empty means
    // the real "/".
    std::string deviceRoot;
    // The name of the host's executable ("SpringBoard", an app's
    // CFBundleExecutable): what `Executables` entries match.
    std::string executableName;
    // The main bundle's identifier and those of the frameworks the host
    // declares loaded (e.g. "com.apple.UIKit"): what `Bundles` entries match.
    std::vector<std::string> loadedBundleIdentifiers;
};

// The folder plug-ins are read from for `deviceRoot`.
std::string dynamicLibrariesFolder(const std::string& deviceRoot);

// Loads every plug-in of the folder whose filter matches this process.
//
// A plug-in is a file NAME.dylib, as a phone names it, or NAME.so (NAME not
// starting with '.') beside a filter property list NAME.plist (see
// PluginFilter.h); when both files are there, NAME.dylib is the one opened. Plug-ins are considered in
// byte-wise order of NAME, each filter is evaluated just before its plug-in
// would load (so a class that an earlier plug-in registered counts for
// `Classes`), and each match is opened with dlopen(RTLD_NOW | RTLD_GLOBAL),
// which runs its load-time initialisers there and then. Plug-ins stay loaded
// for the life of the process.
//
// One line goes to the system log for each plug-in loaded
// ("substrate: loaded NAME"), each one whose filter plist is missing,
// unreadable or invalid, and each one that fails to load (with dlerror's
// text); a failing plug-in is skipped and the others still load. A missing
// folder loads nothing, silently.
//
// Returns the names (NAME, without the suffix) loaded, in load order. Call once,
// on the main thread, before the host makes any window.
std::vector<std::string> loadPlugins(const ProcessDescription& process);

} // namespace substrate
