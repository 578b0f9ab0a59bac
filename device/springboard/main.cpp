// springboard-host: the home-screen process of one device.
//
//     springboard-host --root DIR
//
// Started in the background by `inkwisp-device boot`. It takes the identity
// of SpringBoard (its bundle, its executable name, its log name), opens the
// action library when the device has one, lets the loader bring in the
// plug-ins meant for it, and then serves apps and the control socket on the
// main run loop until `shutdown` or SIGTERM.
#include "AppInfo.h"
#include "DeviceLayout.h"
#include "Files.h"
#include "HostDefaults.h"
#include "ScreenConfig.h"
#include "SpringBoardServer.h"

#include <CoreFoundation/CFHost_np.h>
#include <Foundation/FoundationHost_np.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSLog.h>
#include <SpringBoard/SpringBoardHost_np.h>
#include <UIKit/UIApplication.h>
#include <UIKit/UIGetScreenImage.h>
#include <UIKit/UIKitHost_np.h>
#include <UIKit/UIScreen.h>
#include <substrate/SubstrateHost_np.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

using namespace simdev;

namespace {

int signalPipe[2] = { -1, -1 };

void onSignal(int)
{
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv)
{
    std::string root;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--root") == 0)
            root = argv[++i];
    if (root.empty()) {
        std::fprintf(stderr, "usage: springboard-host --root DIR\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);

    DeviceLayout layout { absolutePath(root) };
    ScreenConfig screen = ScreenConfig::read(layout.screenConfig());
    CFDeviceRootSet_np(layout.root);
    NSLogSetProcessName_np("SpringBoard");
    NSBundleSetMainBundlePath_np(layout.springBoardBundle());
    UIScreenConfigureMainScreen_np(CGSize { screen.widthPoints, screen.heightPoints }, screen.scale);

    SpringBoardServer server(layout, screen, executableFolder());
    springboard::setUp(springboard::Delegate {
        [&server](const std::string& bundleIdentifier) { server.applicationActivated(bundleIdentifier); } });
    UIApplicationSetURLOpener_np([&server](NSURL* url) {
        if (!url || !url->scheme())
            return false;
        return server.openURL(url->scheme()->str(), url->absoluteString()->str(), SpringBoardBundleIdentifier);
    });
    UISetScreenImageProvider_np([&server] { return server.createScreenImage(); });

    // The action library first, as on the phone, so the plug-in that links
    // against it finds it already loaded.
    if (CFExpected_np<> loaded
        = server.activator().load(layout.activatorLibrary(), layout.root + "/Library/Activator/Listeners");
        !loaded)
        NSLogText_np(loaded.error().message);

    substrate::loadPlugins(substrate::ProcessDescription {
        layout.root, "SpringBoard", { SpringBoardBundleIdentifier, "com.apple.UIKit" } });

    if (CFExpected_np<> started = server.start(); !started) {
        NSLogText_np("cannot start: " + started.error().message);
        return 1;
    }

    (void)writeFileAtomically(layout.springBoardPidFile(), std::to_string(getpid()) + "\n");

    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        signal(SIGTERM, onSignal);
        signal(SIGINT, onSignal);
        cf::RunLoop::main().addFd(signalPipe[0], [&server] {
            NSLogText_np("shutting down on a signal");
            server.shutdown();
            cf::RunLoop::main().stop();
        });
    }

    NSLogText_np("SpringBoard is ready");
    cf::RunLoop::main().run();
    unlink(layout.springBoardPidFile().c_str());
    return 0;
}
