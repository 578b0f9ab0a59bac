// inkwisp-device: boots and drives simulated devices.
//
//     inkwisp-device [--root DIR] COMMAND [OPTIONS]
//
// --root may also stand among the command's options. A command line the
// command does not take exits 2, a command that fails 1.
// The device is the folder DIR, else $INKWISP_DEVICE_ROOT, else
// ~/.inkwisp-device. See `inkwisp-device help` for the commands.
#include "Commands.h"
#include "HostDefaults.h"

#include "Files.h"

#include <csignal>
#include <iostream>

using namespace simdev;

#ifndef INKWISP_VERSION
#define INKWISP_VERSION "unknown"
#endif

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> words(argv + 1, argv + argc);
    std::string root;
    size_t at = 0;
    // Options before the command: --root DIR, and those that stand alone.
    while (at < words.size() && words[at].starts_with("-")) {
        const std::string& word = words[at];
        if (word == "--root") {
            if (at + 1 >= words.size())
                return usageError("--root takes a folder");
            root = words[at + 1];
            at += 2;
        } else if (word == "--version") {
            std::cout << "inkwisp-device " << INKWISP_VERSION << "\n";
            return 0;
        } else if (word == "--help" || word == "-h") {
            words[at] = "help";
            break;
        } else {
            return usageError("unknown option '" + word + "' before the command (try inkwisp-device help)");
        }
    }
    if (at >= words.size())
        return usageError("no command given (try inkwisp-device help)");
    const CommandInfo* info = findCommand(words[at]);
    if (!info)
        return usageError("unknown command '" + words[at] + "' (try inkwisp-device help)");

    // --root DIR may as well come after the command, among its options.
    Arguments args(words.begin() + static_cast<long>(at) + 1, words.end());
    for (size_t i = 0; i < args.size();) {
        if (args[i] != "--root") {
            ++i;
            continue;
        }
        if (i + 1 >= args.size())
            return usageError("--root takes a folder");
        if (!root.empty() && root != args[i + 1])
            return usageError("--root is given twice, as " + root + " and " + args[i + 1]);
        root = args[i + 1];
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    }
    Invocation invocation { info->name, std::move(args), root,
                            DeviceControl(root.empty() ? DeviceControl::defaultRoot() : absolutePath(root)) };
    // COMMAND --help is help COMMAND, wherever the word stands.
    for (const std::string& word : invocation.args) {
        if (word == "--help" || word == "-h") {
            invocation.args = { info->name };
            return helpCommand(invocation);
        }
    }
    return info->run(invocation);
}
