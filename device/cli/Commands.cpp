#include "Commands.h"

#include "AppInfo.h"
#include "Bitmap.h"
#include "Files.h"
#include "Packages.h"
#include "PanelConfig.h"
#include "PasteboardReader.h"
#include "StrokeSet.h"

#include <CoreFoundation/CFNotificationCenter.h>
#include <CoreFoundation/CFNotificationCenter_np.h>
#include <Foundation/DeviceRoot.h>
#include <Foundation/NSString.h>

#include <cstdio>
#include <iostream>

namespace simdev {

namespace {

// The one bundle identifier a command takes.
bool bundleArgument(const Arguments& args, const char* command, std::string& id, int& status)
{
    if (args.size() != 1) {
        status = fail(std::string("usage: inkwisp-device ") + command + " BUNDLE_ID");
        return false;
    }
    if (!isPlainBundleIdentifier(args[0])) {
        status = fail("'" + args[0] + "' is not a bundle identifier");
        return false;
    }
    id = args[0];
    return true;
}

int requestAndPrint(DeviceControl& device, const Arguments& words, bool print)
{
    std::string error;
    auto answer = device.request(words, error);
    if (!answer)
        return fail(error);
    if (print)
        std::cout << *answer << "\n";
    return 0;
}

} // namespace

int fail(const std::string& text)
{
    std::cerr << "inkwisp-device: " << text << "\n";
    return 1;
}

int bootCommand(DeviceControl& device, const Arguments& args)
{
    BootOptions options;
    std::string points = "375x667";
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--scale" && i + 1 < args.size()) {
            const std::string& s = args[++i];
            if (s != "1" && s != "2" && s != "3")
                return fail("--scale takes 1, 2 or 3");
            options.screen.scale = std::stod(s);
        } else if (args[i] == "--points" && i + 1 < args.size()) {
            points = args[++i];
        } else if (args[i] == "--without-activator") {
            options.withoutActivator = true;
        } else {
            return fail("usage: inkwisp-device boot [--scale 1|2|3] [--points WxH] [--without-activator]");
        }
    }
    auto screen = ScreenConfig::withPoints(points, options.screen.scale);
    if (!screen)
        return fail("--points takes WIDTHxHEIGHT in points, each 16 to 4096");
    options.screen = *screen;
    std::string error;
    if (!device.boot(options, error))
        return fail(error);
    if (!error.empty())
        std::cerr << "inkwisp-device: " << device.layout().root << " is " << error << "\n";
    return 0;
}

int installCommand(DeviceControl& device, const Arguments& args)
{
    if (args.size() != 1)
        return fail("usage: inkwisp-device install PATH.app");
    std::string error;
    if (!device.install(args[0], error))
        return fail(error);
    return 0;
}

int installPackageCommand(DeviceControl& device, const Arguments& args)
{
    if (args.size() != 1)
        return fail("usage: inkwisp-device install-package FILE.deb");
    std::string error;
    std::vector<std::string> installed;
    if (!device.installPackage(args[0], installed, error))
        return fail(error);
    for (const std::string& package : installed)
        std::cout << "installed " << package << "\n";
    return 0;
}

int removePackageCommand(DeviceControl& device, const Arguments& args)
{
    if (args.size() != 1)
        return fail("usage: inkwisp-device remove-package NAME");
    std::string error;
    if (!device.removePackage(args[0], error))
        return fail(error);
    std::cout << "removed " << args[0] << "\n";
    return 0;
}

int buildPackageCommand(const Arguments& args)
{
    std::string folder = ".";
    if (args.size() == 2 && args[0] == "--out")
        folder = args[1];
    else if (!args.empty())
        return fail("usage: inkwisp-device build-package [--out DIR]");
    std::string error;
    auto file = buildPluginPackage(absolutePath(folder), error);
    if (!file)
        return fail(error);
    std::cout << *file << "\n";
    return 0;
}

int launchCommand(DeviceControl& device, const Arguments& args)
{
    std::string id;
    int status = 0;
    if (!bundleArgument(args, "launch", id, status))
        return status;
    return requestAndPrint(device, { "launch", id }, false);
}

int frontCommand(DeviceControl& device, const Arguments& args)
{
    if (!args.empty())
        return fail("usage: inkwisp-device front");
    return requestAndPrint(device, { "front" }, true);
}

int fireCommand(DeviceControl& device, const Arguments& args)
{
    std::string kind = "receive";
    if (args.size() > 1)
        return fail("usage: inkwisp-device fire [--abort|--deactivate|--other-handled]");
    if (args.size() == 1) {
        if (args[0] == "--abort")
            kind = "abort";
        else if (args[0] == "--deactivate")
            kind = "deactivate";
        else if (args[0] == "--other-handled")
            kind = "other-handled";
        else
            return fail("usage: inkwisp-device fire [--abort|--deactivate|--other-handled]");
    }
    return requestAndPrint(device, { "fire", kind }, true);
}

int postCommand(DeviceControl& device, const Arguments& args)
{
    if (args.size() != 1 || args[0].empty())
        return fail("usage: inkwisp-device post NAME");
    if (args[0].size() > CFNotificationNameLimit)
        return fail("a notification name is at most " + std::to_string(CFNotificationNameLimit) + " bytes");
    if (!device.exists())
        return fail("no device at " + device.layout().root + " (run inkwisp-device boot)");
    device::setRoot(device.layout().root);
    AutoreleaseScope scope;
    CFNotificationCenterPostNotification(CFNotificationCenterGetDarwinNotifyCenter(),
                                         NSString::stringWithStdString(args[0]), nullptr, nullptr, false);
    return 0;
}

int settleCommand(DeviceControl& device, const Arguments& args)
{
    if (!args.empty())
        return fail("usage: inkwisp-device settle");
    std::string error;
    if (!device.settle(error))
        return fail(error);
    return 0;
}

int screenshotCommand(DeviceControl& device, const Arguments& args)
{
    if (args.size() != 1)
        return fail("usage: inkwisp-device screenshot FILE.png");
    std::string error;
    auto screen = device.screen(error);
    if (!screen)
        return fail(error);
    if (!writePngFile(args[0], *screen, error))
        return fail(error);
    return 0;
}

int pasteboardCommand(DeviceControl& device, const Arguments& args)
{
    if (args.size() != 1)
        return fail("usage: inkwisp-device pasteboard FILE.png");
    if (!device.exists())
        return fail("no device at " + device.layout().root + " (run inkwisp-device boot)");
    auto image = readPasteboard(device.layout());
    if (!image)
        return fail("the pasteboard holds no image");
    std::string error;
    if (!writePngFile(args[0], *image, error))
        return fail(error);
    return 0;
}

int logCommand(DeviceControl& device, const Arguments& args)
{
    if (!args.empty())
        return fail("usage: inkwisp-device log");
    if (!device.exists())
        return fail("no device at " + device.layout().root + " (run inkwisp-device boot)");
    auto text = readFile(device.layout().systemLog());
    if (text)
        std::cout << *text;
    return 0;
}

int panelCommand(DeviceControl& device, const Arguments& args)
{
    constexpr const char* usage = "usage: inkwisp-device panel [--strokes FILE|--clear|--stay|--default]";
    if (!device.exists())
        return fail("no device at " + device.layout().root + " (run inkwisp-device boot)");
    PanelConfig config;
    std::string strokesFile;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--strokes" && i + 1 < args.size())
            strokesFile = args[++i];
        else if (args[i] == "--clear")
            config.clear = true;
        else if (args[i] == "--stay")
            config.stay = true;
        else if (args[i] == "--default" && args.size() == 1)
            ;
        else
            return fail(usage);
    }
    std::string error;
    if (!strokesFile.empty()) {
        // Checked now, so a bad file fails here and not later in the panel.
        if (!StrokeSet::read(strokesFile, error))
            return fail(error);
        if (!copyFile(strokesFile, device.layout().panelStrokes(), error))
            return fail(error);
        config.useStrokesFile = true;
    }
    if (!config.write(device.layout().panelConfig(), error))
        return fail(error);
    return 0;
}

int killCommand(DeviceControl& device, const Arguments& args)
{
    std::string id;
    int status = 0;
    if (!bundleArgument(args, "kill", id, status))
        return status;
    return requestAndPrint(device, { "kill", id }, false);
}

int shutdownCommand(DeviceControl& device, const Arguments& args)
{
    if (!args.empty())
        return fail("usage: inkwisp-device shutdown");
    std::string error;
    if (!device.shutdown(error))
        return fail(error);
    return 0;
}

} // namespace simdev
