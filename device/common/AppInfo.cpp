/*
 * Turns a bundle's Info.plist into an AppInfo and checks bundle identifiers. AppInfo::read stops
 * at the first fault in the path, the plist or the identifier; the remaining keys are optional,
 * and unusable values are dropped or replaced by defaults. Whether settings file names fit is a
 * separate check that read does not make.
 */
#include "AppInfo.h"

#include "Plist.h"

#include <InkwispConstants.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <strings.h>
#include <unistd.h>

namespace simdev {

bool isPlainBundleIdentifier(std::string_view text)
{
    if (text.empty() || text.size() > 255 || text.front() == '.' || text.find("..") != std::string_view::npos)
        return false;
    for (char c : text) {
        // The ranges are spelled out so that the locale has no say; a slash, a space or a byte of
        // a non-ASCII character fails.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
            || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

CFExpected_np<> settingsNamesFit(const std::string& folder, std::string_view bundleIdentifier)
{
    // pathconf gives -1 both on failure and when there is no fixed limit; 255 is then assumed.
    long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = 255;
    size_t suffix = std::max(std::strlen(inkwispplist), std::strlen(inkwispimgformat));
    // The longer suffix decides. With a limit of 255 and a suffix of 6 characters, 249 are left
    // for the identifier. The comparison comes first because the unsigned subtraction would
    // otherwise wrap to a huge number.
    size_t longest = static_cast<size_t>(nameMax) > suffix ? static_cast<size_t>(nameMax) - suffix : 0;
    if (bundleIdentifier.size() <= longest)
        return {};
    return CFFailure_np(CFError_np::system(ENAMETOOLONG,
                                           "the bundle identifier is " + std::to_string(bundleIdentifier.size())
                                               + " characters long; its settings file names would not fit a file "
                                                 "name, so at most "
                                               + std::to_string(longest) + " are allowed"));
}

CFExpected_np<AppInfo> AppInfo::read(const std::string& bundlePath)
{
    // Each way a bundle can be wrong is named as itself.
    std::error_code ec;
    // status follows symbolic links, so a link to a bundle folder passes as the folder itself.
    auto status = std::filesystem::status(bundlePath, ec);
    if (!std::filesystem::exists(status))
        return CFFailure_np(CFError_np::system(ENOENT, bundlePath + " does not exist"));
    if (!std::filesystem::is_directory(status))
        return CFFailure_np(bundlePath + " is not a folder (an app is a folder with an Info.plist)");
    if (!std::filesystem::exists(bundlePath + "/Info.plist", ec))
        return CFFailure_np(bundlePath + " has no Info.plist");
    CFExpected_np<Plist> read = Plist::read(bundlePath + "/Info.plist");
    if (!read)
        return CFFailure_np(read.error());
    const Plist& info = *read;
    if (!info.isDictionary())
        return CFFailure_np(bundlePath + "/Info.plist does not hold a dictionary");
    AppInfo app;
    app.bundlePath = bundlePath;
    auto identifier = plistString(plistItem(info.get(), "CFBundleIdentifier"));
    if (!identifier || !isPlainBundleIdentifier(*identifier))
        return CFFailure_np(bundlePath + "/Info.plist has no usable CFBundleIdentifier");
    app.bundleIdentifier = *identifier;
    app.displayName = plistString(plistItem(info.get(), "CFBundleDisplayName"));

    // "/Applications/Foo.app" gives "Foo". Without a slash, rfind returns npos, and adding 1 wraps
    // to 0, which keeps the whole path.
    std::string folder = bundlePath.substr(bundlePath.rfind('/') + 1);
    if (folder.size() > 4 && folder.ends_with(".app"))
        folder.resize(folder.size() - 4);
    app.executableName = plistString(plistItem(info.get(), "CFBundleExecutable")).value_or(folder);
    // value_or covers a key that gives no text; this covers one that holds an empty string.
    if (app.executableName.empty())
        app.executableName = folder;

    // The schemes of all URL types go into one flat list in plist order, duplicates included.
    for (plist_t type : plistArray(plistItem(info.get(), "CFBundleURLTypes")))
        for (plist_t scheme : plistArray(plistItem(type, "CFBundleURLSchemes")))
            if (auto text = plistString(scheme); text && !text->empty())
                app.urlSchemes.push_back(*text);

    for (plist_t name : plistArray(plistItem(info.get(), "SimulatedWindows")))
        if (auto text = plistString(name); text && !text->empty())
            app.windowClasses.push_back(*text);
    // Every AppInfo that read returns therefore has at least one window class.
    if (app.windowClasses.empty())
        app.windowClasses.push_back("UIWindow");
    for (plist_t url : plistArray(plistItem(info.get(), "SimulatedOpenURLs")))
        if (auto text = plistString(url); text && !text->empty())
            app.openURLsAtLaunch.push_back(*text);
    std::vector<plist_t> button = plistArray(plistItem(info.get(), "SimulatedButton"));
    if (button.size() == 4) {
        std::array<double, 4> frame {};
        bool usable = true;
        for (size_t i = 0; i < 4; ++i) {
            auto number = plistNumber(button[i]);
            // One bad value makes the whole frame unusable. The position may be negative but the
            // size must be positive: (10, -5, 100, 40) is kept, while (10, 10, 0, 40) leaves the
            // app without a button and is no error.
            usable = usable && number && std::isfinite(*number) && std::fabs(*number) < 1e6;
            frame[i] = number.value_or(0);
        }
        if (usable && frame[2] > 0 && frame[3] > 0)
            app.buttonFrame = frame;
    }
    return app;
}

bool AppInfo::handlesScheme(std::string_view scheme) const
{
    for (const std::string& s : urlSchemes)
        if (s.size() == scheme.size() && strncasecmp(s.data(), scheme.data(), s.size()) == 0)
            return true;
    return false;
}

} // namespace simdev
