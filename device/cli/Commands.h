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

#include <map>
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

// What a word of a command line stands for, so that completion offers
// words of that kind.
enum class WordKind {
    None, // no word at all
    Text, // anything: a number, a name, a URL
    Choice, // one of a fixed set
    Folder,
    File,
    PngFile, // a name ending in .png
    DebFile, // a package file, *.deb
    AppBundle, // an app folder, PATH.app
    InstalledApp, // the bundle identifier of an installed app
    Command, // a command of this table
    Shell, // a shell completion knows
};

struct OptionInfo {
    // As typed: "--timeout".
    const char* name;
    // What its value is; None when it takes no value.
    WordKind value = WordKind::None;
    // For Choice: the values, separated by spaces.
    const char* choices = "";
};

struct CommandInfo {
    const char* name;
    // The words after the name, e.g. "[--timeout S]".
    const char* synopsis;
    const char* summary;
    // Every option and what the command prints, one line each.
    const char* help;
    int (*run)(Invocation&);
    // Every option the command takes: its parser reads these, and
    // completion offers them.
    std::vector<OptionInfo> options = {};
    // What the words after the options are.
    WordKind operand = WordKind::None;
};

// Every command, in the order help lists them.
const std::vector<CommandInfo>& commandTable();
// Other names of commands: alias -> the command's name.
const std::map<std::string, std::string>& commandAliases();
// The command of that name or alias; nullptr when there is none.
const CommandInfo* findCommand(const std::string& name);

// `help` and `help COMMAND`.
int helpCommand(Invocation& invocation);
// The whole cycle on a fresh device; see Demo.cpp.
int demoCommand(Invocation& invocation);
// `completion bash`: a completion script made from the table; see
// Completion.cpp.
int completionCommand(Invocation& invocation);

// One line on stderr, "inkwisp-device: TEXT"; returns 1, the status of a
// command that failed.
int fail(const std::string& text);
// The same with an error's message.
int fail(const CFError_np& error);
// The same for a command line that is not one the command takes (an
// unknown option, a missing or bad value, too many words); returns 2.
int usageError(const std::string& text);

} // namespace simdev
