// The commands of inkwisp-device. Each takes one invocation (the words
// after the command's name and the device they name), writes what it did to
// stdout and returns the exit status; a failure is one line on stderr and a
// non-zero status.
//
// Every command is in one table with its synopsis, a one-line summary and
// its full help, so `help`, `help COMMAND` and `COMMAND --help` all read the
// same text.
#pragma once

#include "DeviceControl.h"

#include <string>
#include <vector>

namespace simdev {

using Arguments = std::vector<std::string>;

struct Invocation {
    // The command's name as in the table (an alias is resolved).
    std::string command;
    Arguments args;
    // --root as given on the command line; empty when it was not.
    std::string rootGiven;
    DeviceControl device;
};

struct CommandInfo {
    const char* name;
    // The words after the name, e.g. "[--timeout S]".
    const char* synopsis;
    const char* summary;
    // Every option and what the command prints, one line each.
    const char* help;
    int (*run)(Invocation&);
};

// Every command, in the order help lists them.
const std::vector<CommandInfo>& commandTable();
// The command of that name or alias; nullptr when there is none.
const CommandInfo* findCommand(const std::string& name);

// `help` and `help COMMAND`.
int helpCommand(Invocation& invocation);
// The whole cycle on a fresh device; see Demo.cpp.
int demoCommand(Invocation& invocation);

// One line on stderr, "inkwisp-device: TEXT"; returns 1, the status of a
// command that failed.
int fail(const std::string& text);
// The same with an error's message.
int fail(const CFError_np& error);
// The same for a command line that is not one the command takes (an
// unknown option, a missing or bad value, too many words); returns 2.
int usageError(const std::string& text);

} // namespace simdev
