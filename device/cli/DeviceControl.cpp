/*
 * Makes, runs and takes apart one simulated device, whose state lies in the files of its folder,
 * so that separate commands can work on the same device. Booting claims the folder, takes a lock,
 * writes the system files and packages, and starts SpringBoard as a process of its own; from then
 * on commands reach it through control requests and notifications. Installing and uninstalling
 * apps edits the folder directly and needs no running SpringBoard. Because a SpringBoard can be
 * alive and yet not answer, steps that would replace its files or its process check both the ping
 * and the recorded pid.
 */
#include "DeviceControl.h"

#include "AppCatalog.h"
#include "AppInfo.h"
#include "Bitmap.h"
#include "Descriptors.h"
#include "Files.h"
#include "FrameBuffer.h"
#include "HomeScreen.h"
#include "Message.h"
#include "Packages.h"
#include "Plist.h"
#include "UnixSocket.h"

#include <InkwispConstants.h>

#include <CoreFoundation/CFHost_np.h>
#include <CoreFoundation/CFNotificationCenter.h>
#include <Foundation/NSString.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace simdev {

namespace {

// Generous bounds: sanitizer builds start each process slowly.
constexpr double BootTimeout = 60;
// Shutdown can spend this twice, 20 s on the answer to its request and then 20 s on the process's
// end.
constexpr double ShutdownTimeout = 20;

// The pause between two polls in settle, startSpringBoard and shutdown.
void sleepBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// The steady clock keeps these waits right when the system's time is set meanwhile.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The bundles every device has: SpringBoard's (no display name, so the
// in-app module leaves it alone) and the drawing panel's.
CFExpected_np<> writeSystemBundles(const DeviceLayout& layout)
{
    Plist springBoard = Plist::dictionary();
    springBoard.setString("CFBundleIdentifier", SpringBoardBundleIdentifier);
    springBoard.setString("CFBundleExecutable", "SpringBoard");
    springBoard.setString("CFBundleName", "SpringBoard");

    Plist panel = Plist::dictionary();
    panel.setString("CFBundleIdentifier", inkwisppanelid);
    panel.setString("CFBundleExecutable", "InkWispPanel");
    panel.setString("CFBundleDisplayName", "inkwisppanel");
    // The nodes nest from the inside out, to [ { CFBundleURLName, CFBundleURLSchemes: [ scheme ] }
    // ]. Appending or setting a node hands it to its container, so schemes and type are not freed
    // here.
    plist_t schemes = plist_new_array();
    plist_array_append_item(schemes, plist_new_string(inkwisppanelscheme));
    plist_t type = plist_new_dict();
    plist_dict_set_item(type, "CFBundleURLName", plist_new_string(inkwisppanelid));
    plist_dict_set_item(type, "CFBundleURLSchemes", schemes);
    plist_t types = plist_new_array();
    plist_array_append_item(types, type);
    panel.set("CFBundleURLTypes", types);

    if (CFExpected_np<> made = makeFolders(layout.springBoardBundle()); !made)
        return made;
    if (CFExpected_np<> written = springBoard.writeFile(layout.springBoardBundle() + "/Info.plist"); !written)
        return written;
    if (CFExpected_np<> made = makeFolders(layout.panelBundle()); !made)
        return made;
    return panel.writeFile(layout.panelBundle() + "/Info.plist");
}

} // namespace

// A variable that is set but empty counts as unset. With no INKWISP_DEVICE_ROOT and HOME=/home/u
// the device is /home/u/.inkwisp-device; without either it lies in the current folder.
std::string DeviceControl::defaultRoot()
{
    if (const char* root = std::getenv("INKWISP_DEVICE_ROOT"); root && *root)
        return absolutePath(root);
    if (const char* home = std::getenv("HOME"); home && *home)
        return absolutePath(std::string(home) + "/.inkwisp-device");
    return absolutePath(".inkwisp-device");
}

// Either sign is enough: a claimed folder has the marker before its system is installed, and a
// device from before the marker has only the bundle.
bool DeviceControl::exists() const { return isFile(layout_.deviceMarker()) || isFolder(layout_.springBoardBundle()); }

// Empty when the marker names no creator. The demo deletes an earlier device only when this is
// "demo", so the value guards against removing other folders.
std::string DeviceControl::createdBy() const
{
    Plist marker = Plist::readFile(layout_.deviceMarker());
    return plistString(plistItem(marker.get(), "createdBy")).value_or("");
}

// Makes sure the folder is this device's to write in, before boot puts anything there. A marked
// folder passes at once and keeps its first createdBy, whatever the options say now. Otherwise the
// folder must be an unmarked device, empty, or absent.
CFExpected_np<> DeviceControl::claimFolder(const BootOptions& options)
{
    const std::string& root = layout_.root;
    if (isFile(layout_.deviceMarker()))
        return {};
    std::error_code ec;
    if (!exists()) {
        auto status = fs::status(root, ec);
        if (fs::exists(status)) {
            if (!fs::is_directory(status))
                return CFFailure_np(root + " is not a folder");
            // is_empty answers false when it fails, so a folder that cannot be read is refused
            // like a full one.
            if (!fs::is_empty(root, ec))
                return CFFailure_np(root + " holds files and is not a device; boot a device in a new or empty folder");
        } else {
            std::string parent = fs::path(root).parent_path().string();
            // Just the last folder of the path is made, so a mistyped path is an error and does
            // not grow a chain of new folders.
            if (!isFolder(parent))
                return CFFailure_np("cannot make a device at " + root + ": the folder " + parent + " does not exist");
            if (mkdir(root.c_str(), 0755) != 0 && errno != EEXIST)
                return CFFailure_np(systemError("cannot make " + root + ": "));
        }
    }
    // A device from before the marker gets one too, as boot's own.
    Plist marker = Plist::dictionary();
    marker.setBool("InkWispDevice", true);
    // No marker is written yet, so exists() is true here just for a folder with SpringBoard's
    // bundle, the older kind of device. This must be asked before writeFile, after which it would
    // be true for a new device too.
    marker.setString("createdBy", exists() ? std::string("boot") : options.createdBy);
    return marker.writeFile(layout_.deviceMarker());
}

// Tells whether SpringBoard answers within 10 s, not whether its process lives. Callers that must
// not disturb a stuck one also check springBoardPid.
bool DeviceControl::isRunning() const { return request({ "ping" }, 10).has_value(); }

CFExpected_np<std::string> DeviceControl::request(const std::vector<std::string>& words, double timeoutSeconds) const
{
    return controlRequest(layout_, words, timeoutSeconds);
}

// The device root is set first, so that the Darwin notification goes to this device. The scope
// frees the autoreleased name when the method returns.
void DeviceControl::post(const std::string& name) const
{
    CFDeviceRootSet_np(layout_.root);
    AutoreleaseScope scope;
    CFNotificationCenterPostNotification(CFNotificationCenterGetDarwinNotifyCenter(),
                                         NSString::stringWithStdString(name), nullptr, nullptr, false);
}

// Waits until SpringBoard reports nothing pending, posted notifications are handled, and
// SpringBoard still reports nothing. An empty answer means quiet; other text says what is busy and
// is kept for the timeout's message. A request that fails ends the wait at once. With a timeout of
// zero or less nothing is asked and the result is the timeout error.
CFExpected_np<> DeviceControl::settle(double timeoutSeconds) const
{
    auto start = std::chrono::steady_clock::now();
    auto left = [&] { return timeoutSeconds - secondsSince(start); };
    // SpringBoard answers a settle within the time it is given; the request
    // itself may take a little longer.
    auto askSpringBoard = [&] {
        // Time passes between the loop's test and this call, so left() may have dropped below
        // zero; the floor of 0.05 s keeps the value positive. With 3 s left SpringBoard gets 3 s
        // and the request 13 s, so a SpringBoard that is slow to reply can hold settle past its
        // own timeout.
        return request({ "settle", std::to_string(std::max(left(), 0.05)) }, std::max(left(), 0.05) + 10);
    };
    CFDeviceRootSet_np(layout_.root);
    std::string busy = "nothing answered";
    while (left() > 0) {
        CFExpected_np<std::string> first = askSpringBoard();
        if (!first)
            return CFFailure_np(first.error());
        busy = *first;
        if (busy.empty()) {
            if (!cfnotify::settleAll(std::max(left(), 0.05))) {
                busy = "notifications not yet handled\n";
                continue;
            }
            // Handling a notification can give SpringBoard new work after its first answer, so one
            // empty answer is not enough.
            CFExpected_np<std::string> second = askSpringBoard();
            if (!second)
                return CFFailure_np(second.error());
            if (second->empty())
                return {};
            busy = *second;
        }
        sleepBriefly();
    }
    // Makes one line of the busy list for the error: "a\nb\n" becomes "a;b".
    while (!busy.empty() && busy.back() == '\n')
        busy.pop_back();
    for (char& c : busy)
        if (c == '\n')
            c = ';';
    // to_string writes six decimals: 60 gives "60.000000", which is cut to "60." and then to "60",
    // while 2.5 ends as "2.5". The point stops the cut, so the zeros of the whole number stay.
    std::string seconds = std::to_string(timeoutSeconds);
    seconds.erase(seconds.find_last_not_of('0') + 1);
    if (seconds.back() == '.')
        seconds.pop_back();
    return CFFailure_np(
        CFError_np::system(ETIMEDOUT, "the device did not settle within " + seconds + " s; still busy: " + busy));
}

// Asks SpringBoard which frame is shown and reads that file. An empty path, or a path whose file
// does not exist, gives the home screen drawn here from the installed apps; a request that fails
// is an error. The frame is read at the size in the device's screen configuration, which has to
// match the one it was drawn with.
CFExpected_np<Bitmap> DeviceControl::screen() const
{
    CFExpected_np<std::string> path = request({ "screen" });
    if (!path)
        return CFFailure_np(path.error());
    ScreenConfig config = ScreenConfig::read(layout_.screenConfig());
    if (!path->empty()) {
        auto frame = readFrameBuffer(*path, config.pixelWidth(), config.pixelHeight());
        if (frame)
            return Bitmap { config.pixelWidth(), config.pixelHeight(), std::move(frame->rgba) };
        // A frame that is there but cannot be read is not replaced by
        // another picture.
        if (!frame.error().noSuchFile())
            return CFFailure_np(frame.error().prefixed("cannot read the screen (" + *path + "): "));
    }
    // An app that has not committed a frame yet shows the home screen.
    return renderHomeScreen(config, homeIconsOf(installedApps()));
}

// Reads the applications folder anew at each call, so it sees apps just installed and works
// without a running SpringBoard.
std::vector<AppInfo> DeviceControl::installedApps() const
{
    AppCatalog catalog(layout_.applicationsDir());
    return catalog.refresh();
}

// Lays down what SpringBoard needs before it starts. Both callers, bootLocked and erase, first
// make sure that no SpringBoard of this device is running, since its screens and packages are
// replaced here. The first failure ends it, with the earlier steps left in place; the next boot
// goes through all of them again.
CFExpected_np<> DeviceControl::installSystem(const BootOptions& options)
{
    const DeviceLayout& l = layout_;
    for (const std::string& folder :
         { l.runDir(), l.screensDir(), l.root + "/var/log", l.preferencesDir(), l.applicationsDir() })
        if (CFExpected_np<> made = makeFolders(folder); !made)
            return made;
    // Frames of an earlier boot are not what any app shows now.
    std::error_code ec;
    // With an error code a folder that cannot be listed gives an empty loop, and a frame that
    // cannot be removed does not stop the boot.
    for (auto& entry : fs::directory_iterator(l.screensDir(), ec))
        fs::remove(entry.path(), ec);
    // Each installation overwrites the screen configuration with the options' one, which is why
    // erase reads the old one beforehand.
    if (CFExpected_np<> written = options.screen.write(l.screenConfig()); !written)
        return written;
    if (CFExpected_np<> installed = installPackages(options); !installed)
        return installed;
    return writeSystemBundles(l);
}

// Brings the packages to the state the options ask for, on a new device or over an earlier boot.
// Copies without an owner are removed before the package database is prepared, and the packages
// are then built into an emptied cache folder and installed together.
CFExpected_np<> DeviceControl::installPackages(const BootOptions& options)
{
    const DeviceLayout& l = layout_;
    DevicePackages packages(l);
    std::error_code ec;
    // A device first booted before its plug-ins came as a package holds
    // plain copies that no package owns.
    if (!packages.exists())
        for (const std::string& old :
             { l.dynamicLibrariesDir() + "/inkwispstepa.so", l.dynamicLibrariesDir() + "/inkwispstepb.so",
               l.root + "/Library/Activator/Listeners/quennick9.inkwispactivator.plist", l.activatorLibrary() })
            fs::remove(old, ec);
    if (CFExpected_np<> prepared = packages.prepare(); !prepared)
        return prepared;

    // The device's own packages and the plug-ins', built afresh from what
    // is built now, so the device runs exactly that.
    fs::remove_all(l.packagesCacheDir(), ec);
    CFExpected_np<std::vector<std::string>> files
        = packages.buildStandIns(l.packagesCacheDir(), !options.withoutActivator);
    if (!files)
        return CFFailure_np(files.error());
    CFExpected_np<std::string> plugins = buildPluginPackage(l.packagesCacheDir());
    if (!plugins)
        return CFFailure_np(plugins.error());
    files->push_back(*plugins);

    // Without the action library the plug-ins go in with that dependency
    // unmet, as when a phone's package is forced in.
    if (options.withoutActivator && packages.isKnown(ActivatorPackage))
        if (CFExpected_np<> purged = packages.purgeForced(ActivatorPackage); !purged)
            return purged;
    // The last argument lets the unmet dependency through just when the action library is left
    // out. A device booted with the library and then without it has had it purged above, so it
    // does not linger from the earlier boot.
    return packages.install(*files, PackageOrigin::device, options.withoutActivator);
}

// Installs a package file from outside, with its dependencies enforced, and returns the names that
// the installation reports. A folder that is claimed but has no package database yet is refused as
// well.
CFExpected_np<std::vector<std::string>> DeviceControl::installPackage(const std::string& file)
{
    DevicePackages packages(layout_);
    if (!exists() || !packages.exists())
        return CFFailure_np("no device at " + layout_.root + " (run inkwisp-device boot)");
    std::vector<std::string> installed;
    if (CFExpected_np<> done = packages.install({ file }, PackageOrigin::outside, false, &installed); !done)
        return CFFailure_np(done.error());
    return installed;
}

CFExpected_np<> DeviceControl::removePackage(const std::string& name)
{
    DevicePackages packages(layout_);
    if (!exists() || !packages.exists())
        return CFFailure_np("no device at " + layout_.root + " (run inkwisp-device boot)");
    return packages.remove(name);
}

// Safe to repeat: on a device that answers it changes no system files, ignores the options and
// succeeds. wasRunning may be null; it is set only once the lock is held, so a failure before that
// leaves it as it was.
CFExpected_np<> DeviceControl::boot(const BootOptions& options, bool* wasRunning)
{
    if (CFExpected_np<> claimed = claimFolder(options); !claimed)
        return claimed;
    if (CFExpected_np<> made = makeFolders(layout_.runDir()); !made)
        return made;
    // The run folder holds the control socket: the device's user only.
    chmod(layout_.runDir().c_str(), 0700);
    // One boot at a time per device, so two never start two SpringBoards.
    int lock = open((layout_.runDir() + "/boot.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // flock waits, so a second boot stays here until the first is done; its ping then finds
    // SpringBoard running and it starts none.
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        // The error is built before close, which may change errno.
        CFError_np error = CFError_np::system(errno, "cannot lock " + layout_.runDir() + "/boot.lock");
        if (lock >= 0)
            close(lock);
        return CFFailure_np(std::move(error));
    }
    bool running = isRunning();
    if (wasRunning)
        *wasRunning = running;
    CFExpected_np<> booted = running ? CFExpected_np<>() : bootLocked(options);
    // Closing drops the lock. SpringBoard must not keep a copy of this descriptor, as a flock
    // lasts until the last forked copy is closed; startSpringBoard closes the copies in the child.
    close(lock);
    return booted;
}

// Returns a stopped device to the state of a fresh boot without starting it. The marker stays, so
// the folder remains a device with its creator recorded even if the work stops halfway.
CFExpected_np<> DeviceControl::erase()
{
    if (!exists())
        return CFFailure_np("no device at " + layout_.root);
    if (auto pid = springBoardPid(); isRunning() || (pid && processAlive(*pid)))
        return CFFailure_np("the device at " + layout_.root + " is running; run inkwisp-device shutdown first");
    // The choices of the last boot are read back from files that the loop below deletes, so this
    // has to come first.
    BootOptions options;
    options.screen = ScreenConfig::read(layout_.screenConfig());
    // A missing library means it was left out only where there is a package folder. A device
    // without one is from before packages and gets the library.
    options.withoutActivator = !isFile(layout_.activatorLibrary()) && isFolder(layout_.dpkgDir());
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(layout_.root, ec)) {
        if (entry.path() == layout_.deviceMarker())
            continue;
        fs::remove_all(entry.path(), ec);
        if (ec)
            return CFFailure_np("cannot remove " + entry.path().string() + ": " + ec.message());
    }
    // Failed removals have returned already, so an error left here comes from opening the folder,
    // when the loop did not run at all.
    if (ec)
        return CFFailure_np("cannot read " + layout_.root + ": " + ec.message());
    // The run folder went with the rest. It is made again with its narrow mode here because
    // installSystem makes its folders without setting one.
    if (CFExpected_np<> made = makeFolders(layout_.runDir()); !made)
        return made;
    chmod(layout_.runDir().c_str(), 0700);
    return installSystem(options);
}

// The part of boot that runs with the lock held and after a ping went unanswered.
CFExpected_np<> DeviceControl::bootLocked(const BootOptions& options)
{
    // A SpringBoard that is alive but does not answer would be left behind
    // by a second one taking over its socket.
    if (auto pid = springBoardPid(); pid && processAlive(*pid))
        return CFFailure_np("SpringBoard (pid " + std::to_string(*pid)
                            + ") does not answer; run inkwisp-device shutdown");
    if (CFExpected_np<> installed = installSystem(options); !installed)
        return installed;
    return startSpringBoard();
}

// Starts SpringBoard detached from this command and returns once it answers a ping. It gives up
// when the process is gone or BootTimeout has passed; since one ping may take 10 s, the wait can
// run somewhat over.
CFExpected_np<> DeviceControl::startSpringBoard()
{
    std::string program = executableFolder() + "/springboard-host";
    if (!isFile(program))
        return CFFailure_np("cannot find " + program);
    unlink(layout_.springBoardPidFile().c_str());
    std::vector<std::string> args = { program, "--root", layout_.root };
    // The pointers lead into the strings of args, which must stay unchanged until execv; the list
    // ends with a null as execv requires.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string output = layout_.hostOutput();

    // Twice forked and in a session of its own, so SpringBoard outlives the
    // command and its process group holds every process of the device. The
    // middle process reports SpringBoard's pid before it exits.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return CFFailure_np("cannot start SpringBoard: no pipe");
    pid_t child = fork();
    if (child < 0)
        return CFFailure_np("cannot start SpringBoard: fork failed");
    if (child == 0) {
        // In a new session neither Ctrl-C in the caller's terminal nor its closing reaches the
        // device.
        setsid();
        pid_t springBoard = fork();
        if (springBoard != 0) {
            [[maybe_unused]] ssize_t n = write(report[1], &springBoard, sizeof springBoard);
            // _exit skips the exit handlers and stdio buffers copied from the caller, which would
            // otherwise run and be written twice.
            _exit(0);
        }
        // SpringBoard leads the process group its apps join.
        setpgid(0, 0);
        // Appends, so the output of earlier boots stays in the file.
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int in = open("/dev/null", O_RDONLY);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        if (in >= 0)
            dup2(in, 0);
        // Nothing of the caller's reaches the device: a pipe it passed on
        // would otherwise stay open until shutdown.
        closeDescriptorsFrom(3);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails.
        _exit(127);
    }
    // The parent's own write end must be closed before the read, which would otherwise never see
    // the end of the pipe if the middle process died without writing.
    close(report[1]);
    pid_t springBoard = -1;
    if (read(report[0], &springBoard, sizeof springBoard) != sizeof springBoard)
        springBoard = -1;
    close(report[0]);
    // Reaps the middle process, which exits right after its report, so this does not wait for
    // SpringBoard.
    waitpid(child, nullptr, 0);

    auto start = std::chrono::steady_clock::now();
    while (secondsSince(start) < BootTimeout) {
        if (isRunning())
            return {};
        if (!processAlive(springBoard))
            break;
        sleepBriefly();
    }
    return CFFailure_np("SpringBoard did not start; its output is in " + output);
}

// The pid of this device's SpringBoard, or nothing when the file is missing, holds no positive
// number, or names a process that is not ours. Shutdown sends SIGKILL to the group of this pid, so
// a wrong match would kill strangers.
std::optional<int> DeviceControl::springBoardPid() const
{
    auto text = readFile(layout_.springBoardPidFile(), 64);
    if (!text)
        return std::nullopt;
    int pid = std::atoi(text->c_str());
    if (pid <= 0)
        return std::nullopt;
    // The file outlives a SpringBoard that was killed, and its pid may be
    // reused, even by another device's SpringBoard: only this device's
    // counts.
    auto cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline", 65536);
    // /proc separates arguments with a zero byte. The one at the end keeps a device at /tmp/dev
    // from matching one at /tmp/dev2. The text mirrors the arguments that startSpringBoard passes,
    // so the two must change together.
    std::string ours = std::string("springboard-host") + '\0' + "--root" + '\0' + layout_.root + '\0';
    if (!cmdline || cmdline->find(ours) == std::string::npos)
        return std::nullopt;
    return pid;
}

// Copies an app folder into the device and returns its bundle identifier. Every refusal comes
// before the copy, so a refused app leaves the device as it was.
CFExpected_np<std::string> DeviceControl::install(const std::string& bundlePath)
{
    if (!exists())
        return CFFailure_np("no device at " + layout_.root + " (run inkwisp-device boot)");
    std::string source = absolutePath(bundlePath);
    CFExpected_np<AppInfo> info = AppInfo::read(source);
    if (!info)
        return CFFailure_np(info.error());
    // The installed folder's name ends in .app: a source folder "Foo" is installed as "Foo.app".
    std::string name = fs::path(source).filename().string();
    if (!name.ends_with(".app"))
        name += ".app";
    // Both are checked, since the same folder name would overwrite the panel's bundle and the same
    // identifier would have it removed as an older copy.
    if (name == fs::path(layout_.panelBundle()).filename().string() || info->bundleIdentifier == inkwisppanelid)
        return CFFailure_np("the drawing panel cannot be replaced");
    if (info->bundleIdentifier == SpringBoardBundleIdentifier)
        return CFFailure_np("an app cannot take SpringBoard's bundle identifier");
    if (info->handlesScheme(inkwisppanelscheme))
        return CFFailure_np("cannot install " + source + ": it declares the URL scheme '" + inkwisppanelscheme
                            + "', which belongs to the drawing panel");
    if (CFExpected_np<> fits = settingsNamesFit(layout_.preferencesDir(), info->bundleIdentifier); !fits)
        return CFFailure_np(fits.error().prefixed("cannot install " + source + ": "));
    std::string target = layout_.applicationsDir() + "/" + name;
    std::error_code ec;
    // The source may be the installed folder itself, and then there is nothing to copy. When the
    // target does not exist yet, equivalent reports an error and false, and the copy goes ahead.
    if (fs::equivalent(source, target, ec))
        return info->bundleIdentifier;
    // The installed copy stays until the new one is complete.
    if (CFExpected_np<> copied = copyFolder(source, target); !copied)
        return CFFailure_np(copied.error());
    // One bundle per identifier: an older copy under another name goes.
    for (auto& entry : fs::directory_iterator(layout_.applicationsDir(), ec)) {
        // If A.app is installed and B.app comes with the same identifier, A.app is removed here,
        // after B.app is complete. Entries that cannot be read as an app are left alone.
        CFExpected_np<AppInfo> other = AppInfo::read(entry.path().string());
        if (other && other->bundleIdentifier == info->bundleIdentifier && entry.path().filename() != name)
            fs::remove_all(entry.path(), ec);
    }
    return info->bundleIdentifier;
}

CFExpected_np<> DeviceControl::uninstall(const std::string& bundleIdentifier)
{
    if (!exists())
        return CFFailure_np("no device at " + layout_.root + " (run inkwisp-device boot)");
    if (bundleIdentifier == inkwisppanelid)
        return CFFailure_np("the drawing panel belongs to the device and cannot be uninstalled");
    // The matches are gathered first, so an unknown identifier is refused before any app is
    // killed, and the folder is not changed while it is being listed.
    std::vector<fs::path> bundles;
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(layout_.applicationsDir(), ec)) {
        CFExpected_np<AppInfo> info = AppInfo::read(entry.path().string());
        if (info && info->bundleIdentifier == bundleIdentifier)
            bundles.push_back(entry.path());
    }
    if (bundles.empty())
        return CFFailure_np("no installed app has the bundle identifier '" + bundleIdentifier + "'");
    // A running app ends first; one that is not running is no error.
    if (isRunning())
        (void)request({ "kill", bundleIdentifier });
    for (const fs::path& bundle : bundles) {
        fs::remove_all(bundle, ec);
        if (ec)
            return CFFailure_np("cannot remove " + bundle.string() + ": " + ec.message());
    }
    return {};
}

// Asks SpringBoard to end, waits for its process and kills the process group if it is still there.
// It fails only when nothing answers and no process is found; a SpringBoard that is stuck goes on
// to the wait and the kill.
CFExpected_np<> DeviceControl::shutdown()
{
    // Taken before the request, because the pid can no longer be confirmed through /proc once the
    // process has ended.
    auto pid = springBoardPid();
    CFExpected_np<std::string> answered = request({ "shutdown" }, ShutdownTimeout);
    if (!answered && !(pid && processAlive(*pid)))
        return CFFailure_np(answered.error());
    auto start = std::chrono::steady_clock::now();
    while (pid && processAlive(*pid) && secondsSince(start) < ShutdownTimeout)
        sleepBriefly();
    // Whatever is left of the device's process group goes now; the group
    // is SpringBoard's session, which only the device's processes share.
    if (pid && processAlive(*pid))
        kill(-*pid, SIGKILL);
    unlink(layout_.springBoardPidFile().c_str());
    return {};
}

} // namespace simdev
