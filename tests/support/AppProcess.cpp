/*
 * Stages an app inside a test's device root, loads the module into the process and exposes what it
 * did. Device paths are resolved to real ones before a file is written or removed, while the
 * bundle is written directly below the root. Two hooks replace platform methods with wrappers that
 * note the call and forward it. Their records and saved implementations are file-level state that
 * is never reset, so a scenario needs a process of its own. Whatever start-up should see, hooks
 * included, must be in place before loadModule.
 */
#include "AppProcess.h"

#include <CoreFoundation/CFRunLoop_np.h>
#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Foundation.h>
#include <Foundation/FoundationHost_np.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace filtertest {

namespace {

// Ends in a slash because the path helpers append the bundle identifier directly.
const std::string kSettingsFolder = "/var/mobile/Library/Preferences/InkWisp/";

// gtest's fatal assertions cannot be used in a function that returns a value, so a failure is
// recorded and a fallback path is returned.
std::string realPath(const std::string& devicePath)
{
    std::optional<std::string> path = CFDeviceRootResolve_np(devicePath);
    if (!path)
        ADD_FAILURE() << "device path does not resolve: " << devicePath;
    return path.value_or("/nonexistent");
}

void writeRealFile(const fs::path& path, const std::string& bytes)
{
    // Existing folders are no error here, so the same file can be written again; opening with
    // trunc then replaces its old contents.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        ADD_FAILURE() << "cannot write " << path;
}

std::vector<UIView*> madeViews;
// Holds the implementation found when the hook was installed. The wrapper calls through it, so it
// must be set before the wrapper goes into the method table.
id (*savedInitWithFrame)(id, SEL, CGRect) = nullptr;

// The original runs first because an initialiser may return nil or another object, and only the
// result is worth recording. The exact class comparison leaves out every subclass of UIView.
id recordingInitWithFrame(id self, SEL cmd, CGRect frame)
{
    auto* view = reinterpret_cast<UIView*>(savedInitWithFrame(self, cmd, frame));
    // Only plain views: windows have their own initialiser.
    if (view != nullptr && object_getClass(view) == UIView::class_())
        madeViews.push_back(view);
    return reinterpret_cast<id>(view);
}

int mainScreenSends = 0;
id (*savedMainScreen)(id, SEL) = nullptr;

id countingMainScreen(id self, SEL cmd)
{
    ++mainScreenSends;
    return savedMainScreen(self, cmd);
}

} // namespace

void setUpBundle(const std::optional<std::string>& displayName, const std::optional<std::string>& bundleIdentifier)
{
    plist_t info = plist_new_dict();
    plist_dict_set_item(info, "CFBundleExecutable", plist_new_string("Notes"));
    if (displayName)
        plist_dict_set_item(info, "CFBundleDisplayName", plist_new_string(displayName->c_str()));
    if (bundleIdentifier)
        plist_dict_set_item(info, "CFBundleIdentifier", plist_new_string(bundleIdentifier->c_str()));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(info, &bytes, &length);
    plist_free(info);

    // The right-hand side has no leading slash on purpose: joining an absolute path would discard
    // the device root.
    fs::path bundle = fs::path(CFDeviceRoot_np()) / "var/containers/Bundle/Application/Notes.app";
    writeRealFile(bundle / "Info.plist", std::string(bytes, length));
    std::free(bytes);
    // Comes last, so that Info.plist is already on disk when the bundle path takes effect.
    NSBundleSetMainBundlePath_np(bundle.string());
}

// The value is inserted as raw XML, so a scenario can also supply a wrong type or broken markup.
std::string settingsWithEnabled(const std::string& valueXml)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n<key>enabled</key>" + valueXml
        + "\n</dict>\n</plist>\n";
}

void writeDeviceFile(const std::string& devicePath, const std::string& bytes)
{
    writeRealFile(realPath(devicePath), bytes);
}

void removeDeviceFile(const std::string& devicePath)
{
    std::error_code ignored;
    // The error_code overload does not throw, and a file that is already absent is fine. A path
    // that does not resolve is still reported by realPath.
    fs::remove(realPath(devicePath), ignored);
}

std::string settingsPath(const std::string& bundleIdentifier) { return kSettingsFolder + bundleIdentifier + ".plist"; }

std::string drawingPath(const std::string& bundleIdentifier) { return kSettingsFolder + bundleIdentifier + ".png"; }

// Only writes the two files. A module that is already running is not told; that takes a separate
// call to post.
void enableDrawing(const std::string& bundleIdentifier, const std::string& png)
{
    writeDeviceFile(settingsPath(bundleIdentifier), settingsWithEnabled("<true/>"));
    writeDeviceFile(drawingPath(bundleIdentifier), png);
}

std::string pngBytes(size_t width, size_t height, const std::vector<uint8_t>& straightRGBA)
{
    // The image wants premultiplied pixels; PNG stores straight ones and the
    // encoder turns them back, so premultiply here by the same rounding.
    std::vector<uint8_t> premultiplied(straightRGBA.size());
    // Comparing i + 3 keeps the loop inside the buffer, also when it is empty, and skips an
    // incomplete last pixel, whose bytes stay zero.
    for (size_t i = 0; i + 3 < straightRGBA.size(); i += 4) {
        unsigned alpha = straightRGBA[i + 3];
        // Adding 127 rounds to nearest: 201 at alpha 128 is 25728 / 255 = 100.9 and becomes 101,
        // where plain division gives 100. Alpha 0 turns every colour to 0, and 255 at alpha 255
        // stays 255, so the result fits a byte.
        for (size_t c = 0; c < 3; ++c)
            premultiplied[i + c] = static_cast<uint8_t>((straightRGBA[i + c] * alpha + 127) / 255);
        premultiplied[i + 3] = static_cast<uint8_t>(alpha);
    }
    UIImage* image = UIImage::imageWithPixels_np(width, height, std::move(premultiplied), 1);
    NSData* data = UIImagePNGRepresentation(image);
    if (data == nullptr) {
        ADD_FAILURE() << "cannot encode a " << width << "x" << height << " PNG";
        return {};
    }
    return std::string(reinterpret_cast<const char*>(data->bytes()), data->length());
}

std::string solidPng(size_t width, size_t height, uint8_t red, uint8_t green, uint8_t blue)
{
    std::vector<uint8_t> pixels;
    // With alpha 255 the premultiplication in pngBytes leaves the colours unchanged.
    for (size_t i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), { red, green, blue, 255 });
    return pngBytes(width, height, pixels);
}

void loadModule()
{
    std::string path = std::string(INKWISP_LIB_DIR) + "/inkwispstepb.so";
    // RTLD_NOW resolves all functions at once, so an undefined symbol fails here and not in the
    // middle of a scenario. The handle is never closed, so the module stays loaded until the
    // process ends.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
}

void post(const std::string& name)
{
    CFNotificationCenterPostNotification(CFNotificationCenterGetDarwinNotifyCenter(),
                                         NSString::stringWithStdString(name), nullptr, nullptr, false);
    // Draining the main run loop lets handlers queued there finish before post returns, so the
    // caller can check their effects straight away.
    cf::RunLoop::main().drain();
}

UIWindow* makeWindow(CGRect frame, Class windowClass)
{
    if (windowClass == nullptr)
        return UIWindow::alloc()->initWithFrame(frame);
    // Takes a class known only at run time, which must derive from UIWindow for the cast to hold.
    // The 0 asks for no extra bytes.
    auto* window = static_cast<UIWindow*>(class_createInstance(windowClass, 0));
    return window->initWithFrame(frame);
}

UIWindow* makeSceneWindow(CGRect frame) { return UIWindow::alloc()->initWithScene_np(frame, NSSTR("main")); }

// Call it once per process: a second call would save the wrapper as the original, and the wrapper
// would then call itself without end.
void recordNewViews()
{
    Method init = class_getInstanceMethod(UIView::class_(), "initWithFrame:"_sel);
    savedInitWithFrame = reinterpret_cast<id (*)(id, SEL, CGRect)>(method_getImplementation(init));
    method_setImplementation(init, imp_cast(&recordingInitWithFrame));
}

const std::vector<UIView*>& recordedViews() { return madeViews; }

void countMainScreenRequests()
{
    // A class method lives in the metaclass, hence the different lookup from the one in
    // recordNewViews. The same rule of one call per process applies.
    Method method = class_getClassMethod(UIScreen::class_(), "mainScreen"_sel);
    savedMainScreen = reinterpret_cast<id (*)(id, SEL)>(method_getImplementation(method));
    method_setImplementation(method, imp_cast(&countingMainScreen));
}

int mainScreenRequests() { return mainScreenSends; }

UIView* onlySubview(UIWindow* window)
{
    // A wrong count is a non-fatal failure and gives nil, so the caller has to check the result
    // before using it.
    if (window->subviews().size() != 1) {
        ADD_FAILURE() << "the window has " << window->subviews().size() << " subviews, not one";
        return nullptr;
    }
    return window->subviews().front();
}

long liveViews() { return objc_liveInstanceCount(UIView::class_()); }
long liveColors() { return objc_liveInstanceCount(UIColor::class_()); }

std::vector<std::string> loggedTexts() { return NSLogCapturedTexts_np(); }
void clearLog() { NSLogClearCapture_np(); }

} // namespace filtertest
