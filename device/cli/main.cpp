// inkwisp-device: boots and drives simulated devices.
//
//     inkwisp-device [--root DIR] COMMAND [OPTIONS]
//
// The device is the folder DIR, else $INKWISP_DEVICE_ROOT, else
// ~/.inkwisp-device. See `inkwisp-device help` for the commands.
#include "Commands.h"
#include "HostDefaults.h"
#include "Serve.h"

#include "Files.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>

using namespace simdev;

namespace {

constexpr const char* Usage = R"(usage: inkwisp-device [--root DIR] COMMAND
  boot [--scale 1|2|3] [--points WxH] [--without-activator]
  install PATH.app
  install-package FILE.deb
  remove-package NAME
  launch BUNDLE_ID
  front
  fire [--abort|--deactivate|--other-handled]
  post NAME
  settle
  screenshot FILE.png
  pasteboard FILE.png
  log
  panel [--strokes FILE|--clear|--stay|--default]
  kill BUNDLE_ID
  shutdown
  serve [--port N] [--bind ADDR]   the live page, until Ctrl-C
  demo [--out DIR]
  build-package [--out DIR]
The device folder is DIR, else $INKWISP_DEVICE_ROOT, else ~/.inkwisp-device.
)";

} // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> words(argv + 1, argv + argc);
    std::string root;
    size_t at = 0;
    while (at < words.size() && words[at] == "--root") {
        if (at + 1 >= words.size())
            return fail("--root takes a folder");
        root = words[at + 1];
        at += 2;
    }
    if (at >= words.size())
        return fail("no command given (try inkwisp-device help)");
    std::string command = words[at];
    Arguments args(words.begin() + static_cast<long>(at) + 1, words.end());

    if (command == "help" || command == "--help" || command == "-h") {
        std::cout << Usage;
        return 0;
    }
    if (command == "build-package")
        return buildPackageCommand(args);
    if (command == "demo") {
        if (!root.empty())
            args.insert(args.begin(), { "--root", root });
        return demoCommand(args);
    }

    using Command = int (*)(DeviceControl&, const Arguments&);
    static const std::map<std::string, Command> commands = {
        { "boot", bootCommand },         { "install", installCommand },       { "launch", launchCommand },
        { "install-package", installPackageCommand }, { "remove-package", removePackageCommand },
        { "front", frontCommand },       { "fire", fireCommand },             { "post", postCommand },
        { "settle", settleCommand },     { "screenshot", screenshotCommand }, { "pasteboard", pasteboardCommand },
        { "log", logCommand },           { "panel", panelCommand },           { "kill", killCommand },
        { "shutdown", shutdownCommand }, { "serve", serveCommand },
    };
    auto found = commands.find(command);
    if (found == commands.end())
        return fail("unknown command '" + command + "' (try inkwisp-device help)");
    DeviceControl device(root.empty() ? DeviceControl::defaultRoot() : absolutePath(root));
    return found->second(device, args);
}
