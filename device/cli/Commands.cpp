/*
 * Carries out the commands of inkwisp-device and holds the table that describes them. A command
 * function takes an Invocation, in most cases runs its words through parse and further checks,
 * acts through in.device, prints the result on standard output and returns the exit status: 0 for
 * done, 1 from fail, 2 from usageError. In the functions here the usage checks come before the
 * first act on the device. The Commands table serves both sides: help prints it, and parse accepts
 * the options it lists and no others.
 */
#include "Commands.h"

#include "AppInfo.h"
#include "Bitmap.h"
#include "Files.h"
#include "LiveSession.h"
#include "PackageCheck.h"
#include "Packages.h"
#include "PanelConfig.h"
#include "Pasteboard.h"
#include "Serve.h"
#include "StrokeSet.h"

#include <InkwispConstants.h>

#include <CoreFoundation/CFNotificationCenter_np.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

namespace simdev {

namespace {

// The words of one invocation sorted into options and the rest.
struct Parsed {
    // Keyed by the name with its dashes. A flag is stored with an empty value, and an option given
    // twice keeps the last value.
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
    bool has(const std::string& option) const { return options.count(option) > 0; }
};

std::string helpHint(const std::string& command) { return " (see inkwisp-device help " + command + ")"; }

// The command's options are those of its table entry. A word starting
// with "-" that is not one of them, a missing value, or a number of other
// words outside min...max fails with one line naming it.
bool parse(const Invocation& in, size_t minPositional, size_t maxPositional, Parsed& parsed, int& status)
{
    // Looks the name up through the aliases too, so kill is checked against the options of
    // terminate. The name has to be one findCommand knows, since info is used below as it is.
    const CommandInfo* info = findCommand(in.command);
    for (size_t i = 0; i < in.args.size(); ++i) {
        const std::string& word = in.args[i];
        // A lone "-" counts as a plain word, while anything longer that starts with a dash has to
        // be an option, so a word such as "-5" is refused as unknown.
        if (word.size() > 1 && word[0] == '-') {
            bool found = false;
            for (const OptionInfo& option : info->options) {
                std::string name = option.name;
                if (word != name)
                    continue;
                found = true;
                if (option.value != WordKind::None) {
                    if (i + 1 >= in.args.size()) {
                        status = usageError(in.command + ": " + name + " takes a value" + helpHint(in.command));
                        return false;
                    }
                    // The next word is taken as the value whatever it looks like: --out -x stores
                    // "-x" under --out. Moving i past it keeps it from being read as an option of
                    // its own.
                    parsed.options[name] = in.args[++i];
                } else {
                    parsed.options[name] = "";
                }
            }
            if (!found) {
                status = usageError(in.command + ": unknown option '" + word + "'" + helpHint(in.command));
                return false;
            }
        } else {
            parsed.positional.push_back(word);
        }
    }
    // Counted after the whole line is read, so an unknown option or a missing value is reported
    // before a wrong number of words.
    if (parsed.positional.size() < minPositional || parsed.positional.size() > maxPositional) {
        status = usageError("usage: inkwisp-device " + in.command + " " + info->synopsis + helpHint(in.command));
        return false;
    }
    return true;
}

// Like parse, this and the checks below return false with status already set, so a command can
// join them with || and return status; the first that fails is the only one to print its error.
bool bundleIdentifierArgument(const std::string& text, int& status)
{
    if (isPlainBundleIdentifier(text))
        return true;
    status = usageError("'" + text + "' is not a bundle identifier");
    return false;
}

// --timeout S: seconds, more than 0 and at most an hour.
bool timeoutOption(const Invocation& in, const Parsed& parsed, double& seconds, int& status)
{
    seconds = SettleTimeout;
    auto found = parsed.options.find("--timeout");
    if (found == parsed.options.end())
        return true;
    char* end = nullptr;
    seconds = std::strtod(found->second.c_str(), &end);
    // strtod leaves end at the first character it could not use, so "5s" fails at the "s". An
    // empty value stops end at the terminator and needs its own test, and so does "nan", for which
    // neither of the two comparisons is true.
    if (found->second.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 3600) {
        status = usageError(in.command + ": --timeout takes seconds, more than 0 and at most 3600");
        return false;
    }
    return true;
}

bool needDevice(const Invocation& in, int& status)
{
    // Asks whether the device folder is there, not whether the device runs: status, log and erase
    // work on one that is shut down.
    if (in.device.exists())
        return true;
    status = fail("no device at " + in.device.layout().root + " (run inkwisp-device boot)");
    return false;
}

std::string screenText(const ScreenConfig& screen)
{
    std::ostringstream text;
    // A stream writes a whole double without decimals, so 375 shows as 375 and not as 375.000000,
    // as std::to_string would give.
    text << "scale " << screen.scale << ", " << screen.widthPoints << "x" << screen.heightPoints << " points";
    return text.str();
}

std::string sizeText(const Bitmap& picture)
{
    return std::to_string(picture.width) + "x" + std::to_string(picture.height) + " pixels";
}

// name -> pid of the running apps, as SpringBoard has them.
std::vector<std::pair<std::string, std::string>> runningApps(const DeviceControl& device)
{
    std::vector<std::pair<std::string, std::string>> apps;
    CFExpected_np<std::string> text = device.request({ "running" });
    // A request that fails reads as empty text, so a device that does not answer simply has no
    // running apps.
    std::istringstream lines(text.value_or(""));
    std::string line;
    while (std::getline(lines, line)) {
        size_t tab = line.find('\t');
        // Splits at the first tab: "com.example.notes", a tab and "412" become the pair of
        // identifier and pid. A line without a tab is passed over.
        if (tab != std::string::npos)
            apps.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return apps;
}

int serveInvocation(Invocation& in) { return serveCommand(in.device, in.args); }

int bootCommand(Invocation& in)
{
    Parsed p;
    int status = 0;
    if (!parse(in, 0, 0, p, status))
        return status;
    // A device keeps its screen from boot to boot unless told otherwise.
    BootOptions options;
    // A new folder has no screen file, so the values BootOptions starts with stand. The options
    // below then replace just what they name.
    if (in.device.exists() && isFile(in.device.layout().screenConfig()))
        options.screen = ScreenConfig::read(in.device.layout().screenConfig());
    if (p.has("--scale")) {
        const std::string& s = p.options["--scale"];
        // Compared as text, which refuses "2.0" and leaves std::stod nothing it could throw on.
        if (s != "1" && s != "2" && s != "3")
            return usageError("boot: --scale takes 1, 2 or 3");
        options.screen.scale = std::stod(s);
    }
    // The screen so far, written as --points would give it, so a kept size and a given one pass
    // through the same check. On a 375x667 device, --scale 3 alone asks for "375x667" at scale 3.
    std::string points
        = std::to_string(int(options.screen.widthPoints)) + "x" + std::to_string(int(options.screen.heightPoints));
    auto screen = ScreenConfig::withPoints(p.has("--points") ? p.options["--points"] : points, options.screen.scale);
    if (!screen)
        return usageError("boot: --points takes WIDTHxHEIGHT in points, each 16 to 4096");
    options.screen = *screen;
    options.withoutActivator = p.has("--without-activator");
    bool wasRunning = false;
    if (CFExpected_np<> booted = in.device.boot(options, &wasRunning); !booted)
        return fail(booted.error());
    // Read back from the device rather than taken from options: a device that was already running
    // keeps its old screen, whatever this command line asked for.
    ScreenConfig running = ScreenConfig::read(in.device.layout().screenConfig());
    std::cout << (wasRunning ? "already running: " : "booted ") << in.device.layout().root << " ("
              << screenText(running) << ")\n";
    return 0;
}

int shutdownCommand(Invocation& in)
{
    Parsed p;
    int status = 0;
    if (!parse(in, 0, 0, p, status) || !needDevice(in, status))
        return status;
    auto pid = in.device.springBoardPid();
    // The device counts as shut down when isRunning says no and the recorded SpringBoard process
    // is gone as well. One that is alive while isRunning says no still goes on to shutdown.
    if (!in.device.isRunning() && !(pid && processAlive(*pid))) {
        std::cout << "already shut down: " << in.device.layout().root << "\n";
        return 0;
    }
    if (CFExpected_np<> done = in.device.shutdown(); !done)
        return fail(done.error());
    std::cout << "shut down " << in.device.layout().root << "\n";
    return 0;
}

int eraseCommand(Invocation& in)
{
    Parsed p;
    int status = 0;
    if (!parse(in, 0, 0, p, status) || !needDevice(in, status))
        return status;
    if (CFExpected_np<> erased = in.device.erase(); !erased)
        return fail(erased.error());
    std::cout << "erased " << in.device.layout().root << ": apps, drawings, log and packages are as first booted\n";
    return 0;
}

int statusCommand(Invocation& in)
{
    Parsed p;
    int status = 0;
    if (!parse(in, 0, 0, p, status) || !needDevice(in, status))
        return status;
    const DeviceControl& device = in.device;
    // SpringBoard answers with its pid; an error here is read as the device being shut down, and
    // is not a failure of the command.
    CFExpected_np<std::string> pid = device.request({ "ping" }, 10);
    ScreenConfig screen = ScreenConfig::read(device.layout().screenConfig());
    std::cout << "device: " << device.layout().root << "\n";
    std::cout << "state: " << (pid ? "running, SpringBoard pid " + *pid : std::string("shut down")) << "\n";
    std::cout << "screen: " << screenText(screen) << ", " << screen.pixelWidth() << "x" << screen.pixelHeight()
              << " pixels\n";
    // Both stay "none" unless SpringBoard answered the ping, since the questions below go to it.
    std::string front = "none";
    std::string running = "none";
    if (pid) {
        CFExpected_np<std::string> answer = device.request({ "front" });
        // An empty answer means the home screen. A request that fails at this point is shown the
        // same way, so status still prints the rest; frontApp, in contrast, hands the error on.
        front = answer && !answer->empty() ? *answer : SpringBoardBundleIdentifier;
        std::string list;
        for (const auto& [id, appPid] : runningApps(device))
            list += (list.empty() ? "" : ", ") + id + " (pid " + appPid + ")";
        if (!list.empty())
            running = list;
    }
    std::cout << "front: " << front << "\n";
    std::string installed;
    for (const AppInfo& app : device.installedApps())
        installed += (installed.empty() ? "" : ", ") + app.bundleIdentifier + " \"" + app.label() + "\"";
    std::cout << "installed: " << (installed.empty() ? "none" : installed) << "\n";
    std::cout << "running: " << running << "\n";
    std::string served;
    // The lead-in goes before the first pid and a comma before the others: "served by pid 71, 84".
    for (pid_t server : LiveSession::servers(device.layout()))
        served += (served.empty() ? "served by pid " : ", ") + std::to_string(server);
    std::cout << "live page: " << (served.empty() ? "not served" : served) << "\n";
    return 0;
}

int appsCommand(Invocation& in)
{
    Parsed p;
    int status = 0;
    if (!parse(in, 0, 0, p, status) || !needDevice(in, status))
        return status;
    for (const AppInfo& app : in.device.installedApps())
        std::cout << app.bundleIdentifier << "\t" << app.label() << "\n";
    return 0;
}

int installCommand(Invocation& in)
{
    Parsed p;
    int status = 0;
    if (!parse(in, 1, 1, p, status))
        return status;
    CFExpected_np<std::string> installed = in.device.install(p.positional[0]);
    if (!installed)
        return fail(installed.error());
    std::cout << "installed " << *installed << "\n";
    return 0;
}

// uninstall, launch and terminate: one bundle identifier, one thing done to
// that app, and a line that says it was done.
int appCommand(Invocation& in, const char* done, const std::function<CFExpected_np<>(const std::string& app)>& act)
{
    Parsed p;
    int status = 0;
    // The identifier is checked here for all three commands, so act is not called with malformed
    // text.
    if (!parse(in, 1, 1, p, status) || !bundleIdentifierArgument(p.positional[0], status))
        return status;
    if (CFExpected_np<> acted = act(p.positional[0]); !acted)
        return fail(acted.error());
    std::cout << done << " " << p.positional[0] << "\n";
    return 0;
}

int uninstallCommand(Invocation& in)
{
    return appCommand(in, "uninstalled", [&](const std::string& app) { return in.device.uninstall(app); });
}

int launchCommand(Invocation& in)
{
    return appCommand(in, "launched", [&](const std::string& app) -> CFExpected_np<> {
        // act gives no value while request returns text, so the answer is dropped and just the
        // error is passed on.
        if (CFExpected_np<std::string> done = in.device.request({ "launch", app }); !done)
            return CFFailure_np(done.error());
        return {};
    });
}

int terminateCommand(Invocation& in)
{
    return appCommand(in, "terminated", [&](const std::string& app) -> CFExpected_np<> {
        if (CFExpected_np<std::string> done = in.device.request({ "kill", app }); !done)
            return CFFailure_np(done.error());
        return {};
    });
}

// The front app, SpringBoard's identifier at the home screen; an error
// when the device does not answer.
CFExpected_np<std::string> frontApp(const DeviceControl& device)
{
    CFExpected_np<std::string> answer = device.request({ "front" });
    if (!answer)
        return answer;
    return answer->empty() ? std::string(SpringBoardBundleIdentifier) : *answer;
}

int frontCommand(Invocation& in)
{
    Parsed p;
    int status = 0;
    if (!parse(in, 0, 0, p, status))
        return status;
    CFExpected_np<std::string> front = frontApp(in.device);
    if (!front)
        return fail(front.error());
    std::cout << *front << "\n";
    return 0;
}

int homeCommand(Invocation& in)
{
    Parsed p;
    int status = 0;
    if (!parse(in, 0, 0, p, status))
        return status;
    if (CFExpected_np<std::string> done = in.device.request({ "home" }); !done)
        return fail(done.error());
    std::cout << "the home screen is in front\n";
    return 0;
}

// The panel's URLs name the app to draw for as their host: one that names
// no installed app would open the panel for nothing.
CFExpected_np<> panelURLNamesAnApp(const DeviceControl& device, const std::string& url)
{
    std::string scheme = std::string(inkwisppanelscheme) + "://";
    auto lower = [](std::string text) {
        // tolower is defined for the values of unsigned char and EOF, so a byte above 127 has to
        // be cast first where char is signed.
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    // Schemes are compared without regard to case, as URLs define them. A URL of another scheme,
    // or one too short to hold this one, passes unchecked.
    if (lower(url.substr(0, scheme.size())) != lower(scheme))
        return {};
    std::string host = url.substr(scheme.size());
    // The host ends at the first slash, question mark or hash, or runs to the end when there is
    // none: after the scheme, "com.example.notes/a?b=1" leaves "com.example.notes".
    host = host.substr(0, host.find_first_of("/?#"));
    auto apps = device.installedApps();
    // The host has to match an installed identifier letter for letter, case included. The panel's
    // own identifier is turned down even when it is in the list.
    if (std::any_of(apps.begin(), apps.end(),
                    [&](const AppInfo& a) { return a.bundleIdentifier == host && host != inkwisppanelid; }))
        return {};
    return CFFailure_np("openurl: " + url + " names no installed app ('" + host + "'); nothing opened");
}

// FILE.png: the commands that write a picture write PNG, and say so in the
// name they take.
bool pngName(const Invocation& in, const std::string& file, int& status)
{
    // The length test keeps size() - 4 from wrapping round on a short name; such a name gets an
    // empty ending and is refused.
    std::string ending = file.size() >= 4 ? file.substr(file.size() - 4) : std::string();
    for (char& c : ending)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "Shot.PNG" passes, as the ending was lowered first; a bare ".png" does not, as nothing
    // stands before the ending.
    if (ending == ".png" && file.size() > 4)
        return true;
    status = usageError(in.command + ": " + file + " does not end in .png; the picture is written as PNG");
    return false;
}

int openURLCommand(Invocation& in)
{
    Parsed p;
    int status = 0;
    if (!parse(in, 1, 1, p, status))
        return status;
    if (CFExpected_np<> names = panelURLNamesAnApp(in.device, p.positional[0]); !names)
        return fail(names.error());
    CFExpected_np<std::string> handler = in.device.request({ "openurl", p.positional[0] });
    if (!handler)
        return fail(handler.error());
    std::cout << "opened " << p.positional[0] << " in " << *handler << "\n";
    return 0;
}

// What a cycle for `target` that has ended with `front` in front came to.
std::string cycleEnding(const DeviceControl& device, const std::string& target, const std::string& front)
{
    if (front == target)
        return target + " is back in front";
    if (front == inkwisppanelid) {
        // Read after the cycle, so this is the setting as it stands now. It is tested before the
        // live page, so staying is the reason given when both hold.
        if (PanelConfig::read(device.layout().panelConfig()).stay)
            return "the panel is in front (it stays after panel --stay)";
        if (LiveSession::isActive(device.layout()))
            return "the panel is in front, for the person at the live page";
        return "the panel is still in front";
    }
    std::string shown = front == SpringBoardBundleIdentifier ? "the home screen is" : front + " is";
    auto apps = device.installedApps();
    // Tells an app that was removed meanwhile, and so could not come back, from one that is still
    // installed but not in front.
    bool installed
        = std::any_of(apps.begin(), apps.end(), [&](const AppInfo& a) { return a.bundleIdentifier == target; });
    if (!installed)
        return target + " was uninstalled during the cycle; " + shown + " in front";
    return shown + " in front, not " + target;
}

int fireCommand(Invocation& in)
{
    Parsed p;
    int status = 0;
    if (!parse(in, 0, 0, p, status))
        return status;
    double timeout = 0;
    if (!timeoutOption(in, p, timeout, status))
        return status;
    std::string kind = "receive";
    int kinds = 0;
    // Goes through all three rather than stopping at the first, so two given together are counted
    // and refused before any event is sent.
    for (const auto& [option, name] :
         { std::pair { "--abort", "abort" }, { "--deactivate", "deactivate" }, { "--other-handled", "other-handled" } })
        if (p.has(option)) {
            kind = name;
            ++kinds;
        }
    if (kinds > 1)
        return usageError("fire: --abort, --deactivate and --other-handled exclude each other");
    CFExpected_np<std::string> answer = in.device.request({ "fire", kind });
    if (!answer)
        return fail(answer.error());
    // The answer is a sentence and, on a second line, the app of the cycle. "handled: started", a
    // newline and "com.example.notes" give said and target; without a newline, find returns npos,
    // substr takes the whole answer and target stays empty.
    size_t newline = answer->find('\n');
    std::string said = answer->substr(0, newline);
    std::string target = newline == std::string::npos ? std::string() : answer->substr(newline + 1);
    // target is compared with bundle identifiers later, and a newline left at its end would make
    // that comparison fail.
    while (!target.empty() && target.back() == '\n')
        target.pop_back();
    // Flushed because the wait below can take long, and a reader on a pipe would otherwise not see
    // the answer until it is over.
    std::cout << said << "\n" << std::flush;
    // Without a target there is no cycle to wait for, so --wait returns at once with status 0.
    if (!p.has("--wait") || target.empty())
        return 0;

    // The cycle has ended once the device is quiet: the hide, the capture,
    // the panel and the return are all delayed calls, launches or
    // notifications.
    if (CFExpected_np<> settled = in.device.settle(timeout); !settled)
        return fail("the cycle did not end: " + settled.error().message);
    CFExpected_np<std::string> front = frontApp(in.device);
    if (!front)
        return fail(front.error());
    std::cout << "ended: " << cycleEnding(in.device, target, *front) << "\n";
    return 0;
}

int settleCommand(Invocation& in)
{
    Parsed p;
    int status = 0;
    double timeout = 0;
    if (!parse(in, 0, 0, p, status) || !timeoutOption(in, p, timeout, status))
        return status;
    if (CFExpected_np<> settled = in.device.settle(timeout); !settled)
        return fail(settled.error());
    std::cout << "settled\n";
    return 0;
}

int postCommand(Invocation& in)
{
    Parsed p;
    int status = 0;
    if (!parse(in, 1, 1, p, status) || !needDevice(in, status))
        return status;
    const std::string& name = p.positional[0];
    // A shell can pass "" as a word, which parse counts as one, so the empty name is caught here.
    if (name.empty())
        return fail("post: the name is empty");
    // size() counts bytes, so a name with letters outside ASCII reaches the limit with fewer
    // characters.
    if (name.size() > CFNotificationNameLimit)
        return fail("a notification name is at most " + std::to_string(CFNotificationNameLimit) + " bytes");
    in.device.post(name);
    std::cout << "posted " << name << "\n";
    return 0;
}

int screenshotCommand(Invocation& in)
{
    Parsed p;
    int status = 0;
    if (!parse(in, 1, 1, p, status) || !pngName(in, p.positional[0], status))
        return status;
    CFExpected_np<Bitmap> screen = in.device.screen();
    if (!screen)
        return fail(screen.error());
    if (CFExpected_np<> written = writePngFile(p.positional[0], *screen); !written)
        return fail(written.error());
    std::cout << "saved " << p.positional[0] << " (" << sizeText(*screen) << ")\n";
    return 0;
}

int pbcopyCommand(Invocation& in)
{
    Parsed p;
    int status = 0;
    if (!parse(in, 1, 1, p, status) || !needDevice(in, status))
        return status;
    const std::string& file = p.positional[0];
    if (!isFile(file))
        return fail(file + (std::filesystem::exists(file) ? " is not a file" : " does not exist"));
    auto picture = readPngFile(file);
    if (!picture)
        return fail(file + " is not a PNG picture the device can read");
    // It is the decoded picture that goes to the pasteboard, so a file that does not decode leaves
    // the pasteboard as it was.
    if (CFExpected_np<> copied = writePasteboard(in.device.layout(), *picture); !copied)
        return fail(copied.error());
    std::cout << "copied " << file << " to the pasteboard (" << sizeText(*picture) << ")\n";
    return 0;
}

int pbpasteCommand(Invocation& in)
{
    Parsed p;
    int status = 0;
    // Usage mistakes are tested before the device, so a wrong name gives status 2 even where there
    // is no device; a missing device gives 1.
    if (!parse(in, 1, 1, p, status) || !pngName(in, p.positional[0], status) || !needDevice(in, status))
        return status;
    CFExpected_np<Bitmap> picture = readPasteboard(in.device.layout());
    if (!picture)
        return fail(picture.error());
    if (CFExpected_np<> written = writePngFile(p.positional[0], *picture); !written)
        return fail(written.error());
    std::cout << "saved the pasteboard to " << p.positional[0] << " (" << sizeText(*picture) << ")\n";
    return 0;
}

int logCommand(Invocation& in)
{
    Parsed p;
    int status = 0;
    if (!parse(in, 0, 0, p, status) || !needDevice(in, status))
        return status;
    const std::string path = in.device.layout().systemLog();
    // Taken once: --follow watches this process, so it ends when this SpringBoard does, even if
    // the device is booted again right after.
    auto pid = in.device.springBoardPid();
    size_t offset = 0;
    // Prints what the log gained since `offset`; a log that shrank was
    // begun again.
    auto printNew = [&] {
        // Opened anew on each call, so a log file that was replaced under the same path is picked
        // up. Opening at the end makes tellg the file's size. A file that is not there yet prints
        // nothing.
        std::ifstream file(path, std::ios::binary | std::ios::ate);
        if (!file)
            return;
        auto size = static_cast<size_t>(file.tellg());
        // With offset 900 and a size of 200, all 200 bytes are taken as new.
        if (size < offset)
            offset = 0;
        if (size == offset)
            return;
        file.seekg(static_cast<std::streamoff>(offset));
        std::string bytes(size - offset, '\0');
        file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The file may have shrunk since its size was taken. What was really read is printed and
        // added to offset; anything short of that is left to the next call.
        bytes.resize(static_cast<size_t>(file.gcount()));
        offset += bytes.size();
        std::cout << bytes << std::flush;
    };
    printNew();
    if (!p.has("--follow"))
        return 0;
    if (!pid || !processAlive(*pid)) {
        std::cerr << "inkwisp-device: the device is not running, so its log ends here\n";
        return 0;
    }
    // Until the device shuts down or the reader goes away.
    while (std::cout) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Asked before the print, not after. SpringBoard may write a line and end between two
        // looks; this order has printNew run once more after its end, so that line is still shown.
        bool alive = processAlive(*pid);
        printNew();
        if (!alive)
            break;
    }
    return 0;
}

int panelCommand(Invocation& in)
{
    Parsed p;
    int status = 0;
    if (!parse(in, 0, 0, p, status) || !needDevice(in, status))
        return status;
    // options counts distinct names, so repeating --default is allowed and any other option next
    // to it is not.
    if (p.has("--default") && p.options.size() > 1)
        return usageError("panel: --default stands alone" + helpHint("panel"));
    // Starts from the defaults and not from the stored settings, so an option left out is switched
    // back: panel --stay after panel --off writes clear as false. It is also why --default needs
    // no step of its own.
    PanelConfig config;
    config.clear = p.has("--off") || p.has("--clear");
    config.stay = p.has("--stay");
    std::string draws = "the sample drawing";
    if (p.has("--strokes")) {
        const std::string& file = p.options["--strokes"];
        // Checked now, so a bad file fails here and not later in the panel.
        if (CFExpected_np<StrokeSet> strokes = StrokeSet::read(file); !strokes)
            return fail(strokes.error());
        // The device gets its own copy, so later changes to FILE do not reach the panel. The
        // settings are written after it, so a failed copy leaves the old settings file as it was.
        if (CFExpected_np<> copied = copyFile(file, in.device.layout().panelStrokes()); !copied)
            return fail(copied.error());
        config.useStrokesFile = true;
        draws = "the strokes of " + file;
    }
    if (CFExpected_np<> written = config.write(in.device.layout().panelConfig()); !written)
        return fail(written.error());
    std::cout << "the next panel open "
              << (config.clear ? "writes enabled false for its app (the drawing file stays)"
                               : "draws " + draws + " and publishes it")
              << (config.stay ? " and stays in front\n" : " and goes back to the app\n");
    return 0;
}

int installPackageCommand(Invocation& in)
{
    Parsed p;
    int status = 0;
    if (!parse(in, 1, 1, p, status))
        return status;
    CFExpected_np<std::vector<std::string>> installed = in.device.installPackage(p.positional[0]);
    if (!installed)
        return fail(installed.error());
    for (const std::string& package : *installed)
        std::cout << "installed " << package << "\n";
    return 0;
}

int removePackageCommand(Invocation& in)
{
    Parsed p;
    int status = 0;
    if (!parse(in, 1, 1, p, status))
        return status;
    if (CFExpected_np<> removed = in.device.removePackage(p.positional[0]); !removed)
        return fail(removed.error());
    std::cout << "removed " << p.positional[0] << "\n";
    return 0;
}

int buildPackageCommand(Invocation& in)
{
    Parsed p;
    int status = 0;
    if (!parse(in, 0, 0, p, status))
        return status;
    // in.device is not used, so this works before any boot. Without --out the package goes to the
    // current folder.
    CFExpected_np<std::string> file = buildPluginPackage(absolutePath(p.has("--out") ? p.options["--out"] : "."));
    if (!file)
        return fail(file.error());
    std::cout << *file << "\n";
    return 0;
}

// Forms the end of the panel command's help. In a raw string quotes and line breaks stand as
// typed; a closing bracket right before a double quote would end it.
constexpr char StrokesHelp[] = R"(A strokes file is a property list in XML (or binary) form. Its root is a
dictionary whose "strokes" array holds one dictionary a stroke:
  points   an array of [x, y] arrays of numbers, in points from the top
           left of the screen (required; one point draws a dot)
  width    the line width in points, above 0 and at most 1000 (default 12)
  color    "#rrggbb" (default black)
For example (examples/strokes.plist in the source tree holds a longer one):
  <?xml version="1.0" encoding="UTF-8"?>
  <plist version="1.0"><dict><key>strokes</key><array>
    <dict>
      <key>points</key><array>
        <array><real>90</real><real>220</real></array>
        <array><real>290</real><real>140</real></array>
      </array>
      <key>width</key><real>16</real>
      <key>color</key><string>#1f9d55</string>
    </dict>
  </array></dict></plist>
)";

std::string panelHelp()
{
    return std::string(R"(Sets what the drawing panel does the next time the action opens it, and
every time after until the next panel command. By default it draws the
sample (a blue zigzag and a red ring), publishes it for the app and sends
the user back to the app.
  --strokes FILE  draw the strokes in FILE instead of the sample
  --off           write "enabled" false for the app and no drawing: the
                  effect is off for that app, and its drawing file stays
  --clear         the same as --off (its older name)
  --stay          publish, but keep the panel in front
  --default       back to the default
Prints what the next open will do.
)") + StrokesHelp;
}

// Has to stay above Commands: the table keeps the pointer from c_str(), and objects in one file
// are set up in the order they are written. As a const object it keeps its buffer for the whole
// run.
const std::string PanelHelp = panelHelp();

// Put together from the limits themselves, so a changed limit shows in the help. The shift by 20
// turns bytes into MiB: 67108864 would print as 64. Like PanelHelp, it has to come before the
// table.
const std::string InstallPackageHelp
    = "Installs the package into the device's package database and files, after a trial install.\n"
      "Refused first, in one line naming the reason: members named with '..' or an absolute path,\n"
      "links out of the device or through a link, device files and set-ID files, maintainer\n"
      "scripts, packages that take the name of the device's own or name them in Conflicts,\n"
      "Replaces, Breaks or Provides, architectures other than "
    + std::string(DeviceArchitecture) + " and all,\nand more than " + std::to_string(PackageMaxInstalledBytes >> 20)
    + " MiB of files or " + std::to_string(PackageMaxMembers) + " members.\n";

// An entry gives name, synopsis, summary, help, function, options and the kind of its plain word;
// the last two may be left out. parse refuses an option that is missing here, even if the function
// looks for it. An option with its name alone is a flag. Summaries start in lower case and have no
// full stop, as helpCommand sees to both, and help texts bring their own last newline. The list in
// help keeps this order.
const std::vector<CommandInfo> Commands = {
    { "boot",
      "[--scale 1|2|3] [--points WxH] [--without-activator]",
      "start the device, making it in a new folder",
      R"(Starts the device's SpringBoard in the background and returns once it
answers. A new folder (whose parent exists) or an empty one becomes a device;
a folder that holds anything else is refused. Booting a running device does
nothing.
  --scale 1|2|3         pixels per point (default 2, or what the device had)
  --points WxH          the screen in points, each 16 to 4096 (default 375x667,
                        or what the device had)
  --without-activator   leave the action library out (the plug-ins go in with
                        that dependency unmet)
Prints the device folder, the scale and the size in points.
)",
      bootCommand,
      { { "--scale", WordKind::Choice, "1 2 3" }, { "--points", WordKind::Text }, { "--without-activator" } } },
    { "shutdown", "", "end every process of the device",
      "Ends SpringBoard and every app. A device already shut down stays so.\n", shutdownCommand },
    { "erase", "", "put a shut-down device back to its first boot",
      R"(Removes the device's apps, drawings, settings, log and packages and installs
the system again, keeping the screen it had. The device must be shut down.
)",
      eraseCommand },
    { "status", "", "say whether the device runs, its screen, front app and apps",
      R"(Prints the device folder, whether it runs (and SpringBoard's pid), the
screen, the front app, the installed apps with their display names, the
running apps with their pids, and the pids of the serves that serve its
live page.
)",
      statusCommand },
    { "apps", "", "list the installed apps and their display names",
      "Prints one line an installed app: its bundle identifier, a tab, its display name.\n", appsCommand },
    { "install",
      "PATH.app",
      "install an app bundle",
      R"(Copies the app folder PATH.app (which holds an Info.plist with a
CFBundleIdentifier) into the device; an app installed under that identifier
is replaced. Prints the bundle identifier.
)",
      installCommand,
      {},
      WordKind::AppBundle },
    { "uninstall",
      "BUNDLE_ID",
      "remove an installed app",
      "Ends the app when it runs and removes its bundle. The drawing panel stays.\n",
      uninstallCommand,
      {},
      WordKind::InstalledApp },
    { "launch",
      "BUNDLE_ID",
      "start an app and bring it to the front",
      "Returns once the app shows its first frame.\n",
      launchCommand,
      {},
      WordKind::InstalledApp },
    { "terminate",
      "BUNDLE_ID",
      "end a running app (also: kill)",
      "Ends the app's process at once.\n",
      terminateCommand,
      {},
      WordKind::InstalledApp },
    { "home", "", "show the home screen, as the home button does",
      "Puts no app in front: the home screen shows, with an icon for each installed\napp; a tap on one launches it.\n",
      homeCommand },
    { "front", "", "print the front app's bundle identifier",
      "Prints com.apple.springboard when the home screen is in front.\n", frontCommand },
    { "openurl",
      "URL",
      "open a URL in the app that handles its scheme",
      R"(Opens the URL through SpringBoard, as the action opens the panel: the app
that declares the scheme is launched or brought forward and told SpringBoard
opened it. Prints the app that took it. A panel URL whose host names no
installed app is refused, and nothing is opened.
)",
      openURLCommand,
      {},
      WordKind::Text },
    { "fire",
      "[--abort|--deactivate|--other-handled] [--wait [--timeout S]]",
      "deliver the action's event",
      R"(Delivers an event to the action's listener and prints what became of it:
"handled: started" when a cycle began, "handled: " and why nothing began
(no app in front, the panel is in front), or "not handled".
  --abort, --deactivate, --other-handled   deliver that kind of event instead
  --wait        return once the cycle has ended and print how it ended: the
                app back in front, the panel staying after panel --stay, or
                what is in front instead (and why, when the app was
                uninstalled meanwhile)
  --timeout S   how long --wait waits, in seconds (default 10)
)",
      fireCommand,
      { { "--abort" }, { "--deactivate" }, { "--other-handled" }, { "--wait" }, { "--timeout", WordKind::Text } } },
    { "settle",
      "[--timeout S]",
      "wait until the device is quiet",
      R"(Returns once no process of the device has a delayed call to come, no app
is launching, every notification sent has been handled and every app has
committed its screen.
  --timeout S   give up after S seconds (default 10) and say what is busy
)",
      settleCommand,
      { { "--timeout", WordKind::Text } } },
    { "post",
      "NAME",
      "post a system-wide notification",
      "Posts NAME to the device's Darwin notify center.\n",
      postCommand,
      {},
      WordKind::Text },
    { "screenshot",
      "FILE.png",
      "save the screen as shown",
      "Saves the screen as shown now as a PNG; FILE must end in .png.\n",
      screenshotCommand,
      {},
      WordKind::PngFile },
    { "pbcopy",
      "FILE.png",
      "put a picture on the pasteboard",
      "Puts the PNG picture in FILE.png on the device's general pasteboard.\n",
      pbcopyCommand,
      {},
      WordKind::PngFile },
    { "pbpaste",
      "FILE.png",
      "save the pasteboard's picture (also: pasteboard)",
      "Saves the picture on the device's general pasteboard as a PNG.\n",
      pbpasteCommand,
      {},
      WordKind::PngFile },
    { "log",
      "[--follow]",
      "print the device's system log",
      R"(Prints the system log, one "TIME NAME[PID]: TEXT" line per event.
  --follow   keep printing what is added until the device shuts down
)",
      logCommand,
      { { "--follow" } } },
    { "panel",
      "[--strokes FILE] [--off] [--stay] | --default",
      "set what the drawing panel does next",
      PanelHelp.c_str(),
      panelCommand,
      { { "--strokes", WordKind::File }, { "--off" }, { "--clear" }, { "--stay" }, { "--default" } } },
    { "install-package",
      "FILE.deb",
      "install a package into the device",
      InstallPackageHelp.c_str(),
      installPackageCommand,
      {},
      WordKind::DebFile },
    { "remove-package",
      "NAME",
      "remove an installed package",
      "Removes the package and exactly its files. The device's own two packages stay.\n",
      removePackageCommand,
      {},
      WordKind::Text },
    { "build-package",
      "[--out DIR]",
      "build the plug-ins' package (no device needed)",
      "Builds the plug-ins' .deb from what is built now into DIR (default .) and prints its path.\n",
      buildPackageCommand,
      { { "--out", WordKind::Folder } } },
    { "serve",
      "[--port N] [--bind ADDR] [--shutdown-on-stop]",
      "serve the running device's live page until Ctrl-C",
      R"(Serves a page that shows the device's screen live and lets a person touch
it, launch apps, fire the action and draw in the panel. Prints the page's
address, which carries a token every request must present. Ctrl-C, SIGTERM
or SIGHUP stops serving; the device keeps running unless told otherwise.
  --port N             the port (default 8470; 0 picks a free one)
  --bind ADDR          the one numeric address to serve on (default 127.0.0.1)
  --shutdown-on-stop   shut the device down when serving stops (or fails to
                       start)
)",
      serveInvocation,
      { { "--port", WordKind::Text }, { "--bind", WordKind::Text }, { "--shutdown-on-stop" } } },
    { "demo",
      "[--out DIR]",
      "run the whole cycle twice on a new device and save pictures",
      R"(Boots a new device in DIR/device, installs a sample app, runs two cycles and
writes before.png, captured.png, panel.png, after.png, demo.png (the four
side by side, labelled) and log.txt to DIR (default demo-out), then checks
them. With --root the device goes in that folder, which must be new or empty.
  --out DIR   where the pictures go
)",
      demoCommand,
      { { "--out", WordKind::Folder } } },
    { "completion",
      "bash",
      "print a shell completion script",
      R"(Prints a bash script that completes inkwisp-device's commands, their options,
file names where a command takes a file and installed apps where it takes an
app. Load it in the running shell with
  source <(inkwisp-device completion bash)
or keep its output where bash-completion looks for it, as
~/.local/share/bash-completion/completions/inkwisp-device.
)",
      completionCommand,
      {},
      WordKind::Shell },
    { "help", "[COMMAND]", "list the commands, or say every option of one", "", helpCommand, {}, WordKind::Command },
};

// Other names to names in the table. findCommand follows one step, so an alias has to lead to a
// real entry and not to another alias.
const std::map<std::string, std::string> Aliases = { { "kill", "terminate" }, { "pasteboard", "pbpaste" } };

} // namespace

const std::vector<CommandInfo>& commandTable() { return Commands; }

const std::map<std::string, std::string>& commandAliases() { return Aliases; }

// The pointer leads into the constant table, so it stays good for the whole run and the caller
// frees nothing. A name that is neither a command nor an alias gives null.
const CommandInfo* findCommand(const std::string& name)
{
    auto alias = Aliases.find(name);
    const std::string& real = alias == Aliases.end() ? name : alias->second;
    for (const CommandInfo& info : Commands)
        if (real == info.name)
            return &info;
    return nullptr;
}

int helpCommand(Invocation& in)
{
    // Does without parse, so a word such as --all is looked up as a command and reported as an
    // unknown one.
    if (in.args.size() > 1)
        return usageError("usage: inkwisp-device help [COMMAND]");
    if (in.args.size() == 1) {
        const CommandInfo* info = findCommand(in.args[0]);
        if (!info)
            return usageError("unknown command '" + in.args[0] + "' (try inkwisp-device help)");
        std::string summary = info->summary;
        // "start the device, making it in a new folder" comes out as a sentence: "Start the
        // device, making it in a new folder." The list below prints it unchanged.
        summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
        // An empty synopsis or help is told by its first character being the terminator; it then
        // adds no trailing blank and no blank line. An alias shows its real name: help kill prints
        // the usage of terminate.
        std::cout << "usage: inkwisp-device [--root DIR] " << info->name << (*info->synopsis ? " " : "")
                  << info->synopsis << "\n"
                  << summary << ".\n"
                  << (*info->help ? "\n" : "") << info->help;
        return 0;
    }
    std::cout << "usage: inkwisp-device [--root DIR] COMMAND [OPTIONS]\n"
                 "       inkwisp-device help COMMAND | COMMAND --help | --version\n\nCommands:\n";
    for (const CommandInfo& info : Commands) {
        std::string name = info.name;
        // Pads names to 18 columns: "boot" gets 14 blanks and "install-package" 3. The test keeps
        // 18 - size() from wrapping round for a longer name, which gets one blank.
        std::cout << "  " << name << std::string(name.size() < 18 ? 18 - name.size() : 1, ' ') << info.summary << "\n";
    }
    std::cout << "\nThe device folder is DIR, else $INKWISP_DEVICE_ROOT, else ~/.inkwisp-device.\n";
    return 0;
}

// Errors go to standard error, so output that a script reads holds results alone. Returning the
// status lets a command end with return fail(...).
int fail(const std::string& text)
{
    std::cerr << "inkwisp-device: " << text << "\n";
    return 1;
}

int fail(const CFError_np& error) { return fail(error.message); }

int usageError(const std::string& text)
{
    // The 1 that fail returns is dropped; 2 tells a script that the command line was wrong, not
    // that the device failed.
    fail(text);
    return 2;
}

} // namespace simdev
