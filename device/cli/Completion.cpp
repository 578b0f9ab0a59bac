// `inkwisp-device completion bash`: a bash completion script written from
// the command table, so every command, alias and option the parser takes
// is offered, and nothing it does not.
//
// The script completes, in this order: the value of an option that takes
// one (a folder, a file, one of a fixed set; nothing for free text), a
// command where none is given yet, an option where the word starts with
// "-", and else the command's other word by its kind: files (only *.png or
// *.deb where a command takes those, and folders to reach them), folders,
// or the bundle identifiers that `apps` lists for the device named on the
// line (--root) or in the environment.
#include "Commands.h"

#include <iostream>
#include <sstream>

namespace simdev {

namespace {

// The script's name for a kind of word.
const char* kindName(WordKind kind)
{
    switch (kind) {
    case WordKind::None:
        return "none";
    case WordKind::Text:
        return "text";
    case WordKind::Choice:
        return "choice";
    case WordKind::Folder:
        return "folder";
    case WordKind::File:
        return "file";
    case WordKind::PngFile:
        return "png";
    case WordKind::DebFile:
        return "deb";
    case WordKind::AppBundle:
        return "folder";
    case WordKind::InstalledApp:
        return "app";
    case WordKind::Command:
        return "command";
    case WordKind::Shell:
        return "shell";
    }
    return "none";
}

std::string bashScript()
{
    std::string commands, aliases;
    for (const CommandInfo& command : commandTable())
        commands += (commands.empty() ? "" : " ") + std::string(command.name);
    for (const auto& [alias, name] : commandAliases()) {
        commands += " " + alias;
        aliases += "        " + alias + ") cmd=" + name + " ;;\n";
    }

    std::ostringstream script;
    script << R"SH(# bash completion for inkwisp-device; load it with
#   source <(inkwisp-device completion bash)

# What the words of COMMAND are: KIND, then its options.
_inkwisp_device_command() {
    case "$1" in
)SH";
    for (const CommandInfo& command : commandTable()) {
        script << "        " << command.name << ") echo '" << kindName(command.operand);
        for (const OptionInfo& option : command.options)
            script << " " << option.name;
        script << "' ;;\n";
    }
    script << R"SH(        *) return 1 ;;
    esac
}

# What the value of OPTION of COMMAND is: KIND, then the choices of a
# choice; nothing for an option that takes no value.
_inkwisp_device_value() {
    case "$1 $2" in
)SH";
    for (const CommandInfo& command : commandTable())
        for (const OptionInfo& option : command.options)
            if (option.value != WordKind::None)
                script << "        \"" << command.name << " " << option.name << "\") echo '" << kindName(option.value)
                       << (*option.choices ? " " : "") << option.choices << "' ;;\n";
    script << R"SH(    esac
}

# Completes the current word as a word of KIND for the device ROOT.
_inkwisp_device_words() {
    local root=$1 kind=$2 cur=${COMP_WORDS[COMP_CWORD]}
    shift 2
    case $kind in
        choice) mapfile -t COMPREPLY < <(compgen -W "$*" -- "$cur") ;;
        folder)
            compopt -o filenames 2>/dev/null || true
            mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
        file)
            compopt -o filenames 2>/dev/null || true
            mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
        png|deb)
            compopt -o filenames 2>/dev/null || true
            mapfile -t COMPREPLY < <(compgen -f -X "!*.$kind" -- "$cur"; compgen -d -- "$cur") ;;
        app)
            local where=()
            [ -z "$root" ] || where=(--root "${root/#\~/$HOME}")
            mapfile -t COMPREPLY < <(compgen -W "$("${COMP_WORDS[0]/#\~/$HOME}" "${where[@]}" apps 2>/dev/null \
                | cut -f1)" -- "$cur") ;;
        command) mapfile -t COMPREPLY < <(compgen -W ")SH"
           << commands << R"SH(" -- "$cur") ;;
        shell) mapfile -t COMPREPLY < <(compgen -W "bash" -- "$cur") ;;
    esac
}

_inkwisp_device() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev="" cmd="" root="" i=1
    COMPREPLY=()
    [ "$COMP_CWORD" -lt 1 ] || prev=${COMP_WORDS[COMP_CWORD - 1]}
    # The command is the first word that is neither an option nor --root's
    # folder; --root may stand before or after it.
    while [ "$i" -lt "$COMP_CWORD" ]; do
        case ${COMP_WORDS[i]} in
            --root) root=${COMP_WORDS[i + 1]}; i=$((i + 2)) ;;
            -*) i=$((i + 1)) ;;
            *) [ -n "$cmd" ] || cmd=${COMP_WORDS[i]}; i=$((i + 1)) ;;
        esac
    done
    case $cmd in
)SH" << aliases
           << R"SH(    esac
    local value=""
    if [ "$prev" = --root ]; then
        value=folder
    elif [ -n "$cmd" ]; then
        value=$(_inkwisp_device_value "$cmd" "$prev")
    fi
    if [ -n "$value" ]; then
        # shellcheck disable=SC2086 # the kind, then its choices
        _inkwisp_device_words "$root" $value
        return 0
    fi
    if [ -z "$cmd" ]; then
        local words=")SH"
           << commands << R"SH("
        [[ $cur != -* ]] || words="--root --version --help"
        mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
        return 0
    fi
    local entry
    entry=$(_inkwisp_device_command "$cmd") || return 0
    local kind=${entry%% *} options=""
    [[ $entry != *" "* ]] || options=${entry#* }
    if [[ $cur == -* ]] || [ "$kind" = none ]; then
        mapfile -t COMPREPLY < <(compgen -W "$options --root --help" -- "$cur")
        return 0
    fi
    _inkwisp_device_words "$root" "$kind"
}

complete -F _inkwisp_device inkwisp-device
)SH";
    return script.str();
}

} // namespace

int completionCommand(Invocation& in)
{
    if (in.args.size() != 1 || in.args[0] != "bash")
        return usageError("usage: inkwisp-device completion bash (the one shell it writes for)");
    std::cout << bashScript();
    return 0;
}

} // namespace simdev
