// AppInfo: what the device reads from an app bundle's Info.plist: its
// identity, the URL schemes it handles and the windows it makes.
#pragma once

#include <CoreFoundation/CFError_np.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simdev {

// A bundle identifier that can name a file, a socket and a notification
// safely: 1...255 letters, digits, '.', '-' or '_', not starting with '.'
// and without "..".
bool isPlainBundleIdentifier(std::string_view text);

// SpringBoard's own bundle identifier: what an app is told opened a URL
// when the home screen (and the action in it) opened it.
inline constexpr char SpringBoardBundleIdentifier[] = "com.apple.springboard";

// Whether the settings and drawing files the panel names after
// `bundleIdentifier` (ID.plist, ID.png) can exist in `folder`, whose file
// system sets the longest file name. An error saying so (ENAMETOOLONG)
// when they cannot.
CFExpected_np<> settingsNamesFit(const std::string& folder, std::string_view bundleIdentifier);

struct AppInfo {
    std::string bundlePath;
    std::string bundleIdentifier;
    // "CFBundleDisplayName" when it is text.
    std::optional<std::string> displayName;
    // The process name in the log: CFBundleExecutable, else the folder's
    // name without ".app".
    std::string executableName;
    // From CFBundleURLTypes / CFBundleURLSchemes.
    std::vector<std::string> urlSchemes;
    // "SimulatedWindows": window class names, in order; one UIWindow when
    // the key is missing or holds no name.
    std::vector<std::string> windowClasses;
    // "SimulatedOpenURLs": URLs the app opens itself once it is up, as an
    // app of the phone may; none when the key is missing.
    std::vector<std::string> openURLsAtLaunch;
    // "SimulatedButton": (x, y, width, height) in points of a button in the
    // first window that changes colour when tapped; none when the key is
    // missing or not four numbers with a positive size.
    std::optional<std::array<double, 4>> buttonFrame;

    // An error saying which for a path that does not exist or is not a
    // folder, a folder without an Info.plist, one whose Info.plist does not
    // parse or holds no dictionary, or one without a plain
    // CFBundleIdentifier.
    static CFExpected_np<AppInfo> read(const std::string& bundlePath);
    // URL schemes compare without regard to letter case.
    bool handlesScheme(std::string_view scheme) const;
    // The name the home screen and the app lists show: the display name,
    // else the executable's name.
    std::string label() const { return displayName.value_or(executableName); }
};

} // namespace simdev
