#include "Packages.h"

#include "Files.h"
#include "PackageCheck.h"
#include "Program.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace simdev {

namespace {

// One entry of a package's file system: a folder when `source` is empty.
struct StagedFile {
    std::string path;
    std::string source;
    mode_t mode = 0644;
};

constexpr char PluginFolder[] = "Library/MobileSubstrate/DynamicLibraries";
constexpr char ListenerFolder[] = "Library/Activator/Listeners";

std::string trimmed(const std::string& text)
{
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return {};
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The one line that says why dpkg or dpkg-deb failed: the unmet
// relationships when that was the reason, else the detail under "error
// processing", else the error line itself.
std::string reasonOf(const ProgramResult& result)
{
    std::vector<std::string> lines = linesOf(result.err.empty() ? result.out : result.err);
    auto withoutStop = [](std::string text) {
        while (!text.empty() && (text.back() == '.' || text.back() == ':'))
            text.pop_back();
        return text;
    };
    std::string relations;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.starts_with("dpkg: ")
            || (line.find(" depends on ") == std::string::npos && line.find(" conflicts with ") == std::string::npos
                && line.find(" breaks ") == std::string::npos))
            continue;
        std::string text = trimmed(line);
        // "X depends on Y (>= 2); however:" is followed by what the system has.
        if (size_t however = text.find("; however:"); however != std::string::npos) {
            text.erase(however);
            while (i + 1 < lines.size() && lines[i + 1].starts_with("  "))
                text += ", " + withoutStop(trimmed(lines[++i]));
        }
        relations += (relations.empty() ? "" : "; ") + withoutStop(text);
    }
    if (!relations.empty())
        return relations;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].starts_with("dpkg: error processing") && i + 1 < lines.size() && lines[i + 1].starts_with(" "))
            return trimmed(lines[i + 1]);
    for (const std::string& line : lines)
        if (size_t at = line.find(": error: "); at != std::string::npos)
            return trimmed(line.substr(at + 9));
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!trimmed(*it).empty())
            return trimmed(*it);
    return "exit status " + std::to_string(result.status);
}

// Runs the program; true when it exits 0, else `error` holds `what` and the
// reason.
bool run(const std::vector<std::string>& argv, const std::string& what, std::string& error,
         ProgramResult* output = nullptr)
{
    auto result = runProgram(argv, error);
    if (!result)
        return false;
    if (output)
        *output = *result;
    if (result->status != 0) {
        error = what + ": " + reasonOf(*result);
        return false;
    }
    return true;
}

// A fresh folder of an unguessable name inside `parent`.
std::optional<std::string> makeTempFolder(const std::string& parent, const std::string& prefix, std::string& error)
{
    if (!makeFolders(parent, error))
        return std::nullopt;
    std::string pattern = parent + "/" + prefix + ".XXXXXX";
    if (!mkdtemp(pattern.data())) {
        error = "cannot create a folder in " + parent;
        return std::nullopt;
    }
    return pattern;
}

// Removes a temporary folder when it goes out of scope.
struct TempFolder {
    std::string path;
    ~TempFolder()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

// Builds one package in `folder` with dpkg-deb, which names it
// NAME_VERSION_ARCH.deb; an earlier file of that name is replaced only once
// the new one is whole.
std::optional<std::string> buildPackage(const std::string& control, const std::vector<StagedFile>& files,
                                        const std::string& folder, std::string& error)
{
    auto stagePath = makeTempFolder(folder, ".stage", error);
    if (!stagePath)
        return std::nullopt;
    TempFolder stage { *stagePath };
    auto outPath = makeTempFolder(folder, ".deb", error);
    if (!outPath)
        return std::nullopt;
    TempFolder out { *outPath };

    for (const StagedFile& file : files) {
        std::string target = stage.path + "/" + file.path;
        if (file.source.empty()) {
            if (!makeFolders(target, error))
                return std::nullopt;
        } else if (!makeFolders(fs::path(target).parent_path().string(), error)
                   || !copyFile(file.source, target, error)) {
            return std::nullopt;
        } else if (chmod(target.c_str(), file.mode) != 0) {
            error = "cannot set the mode of " + target;
            return std::nullopt;
        }
    }
    if (!makeFolders(stage.path + "/DEBIAN", error)
        || !writeFileAtomically(stage.path + "/DEBIAN/control", control, error))
        return std::nullopt;
    // Folders as a package ships them, whatever this user's umask made.
    std::error_code ec;
    chmod(stage.path.c_str(), 0755);
    for (auto it = fs::recursive_directory_iterator(stage.path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec))
            chmod(it->path().c_str(), 0755);

    if (!run({ "dpkg-deb", "--root-owner-group", "-Zgzip", "-z6", "--build", stage.path, out.path },
             "cannot build a package", error))
        return std::nullopt;
    for (auto& entry : fs::directory_iterator(out.path, ec)) {
        std::string target = folder + "/" + entry.path().filename().string();
        if (rename(entry.path().c_str(), target.c_str()) != 0) {
            error = "cannot write " + target;
            return std::nullopt;
        }
        return target;
    }
    error = "cannot build a package: dpkg-deb wrote nothing";
    return std::nullopt;
}

std::string standInControl(const std::string& name, const std::string& summary)
{
    return "Package: " + name + "\nVersion: 1.0+device\nArchitecture: " + DeviceArchitecture
        + "\nMaintainer: InkWisp device <device@localhost>\nSection: System\n"
          "Description: "
        + summary + " (the device's own)\n The simulated device provides this itself; the package owns its files.\n";
}

// "NAME\tVERSION" of a .deb, which must be a readable package.
std::optional<std::pair<std::string, std::string>> packageOf(const std::string& file, std::string& error)
{
    ProgramResult result;
    if (!run({ "dpkg-deb", "--show", "--showformat=${Package}\\t${Version}\\n", file }, "cannot install " + file, error,
             &result))
        return std::nullopt;
    std::string line = result.out.substr(0, result.out.find('\n'));
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) {
        error = "cannot install " + file + ": it names no package";
        return std::nullopt;
    }
    return std::make_pair(line.substr(0, tab), line.substr(tab + 1));
}

// The most that may pass from dpkg-deb to tar when an archive is listed:
// the files' limit, and for each member its header, a long name and a long
// link target and its padding, generously. A longer stream is refused as
// over the limits without being read to its end.
constexpr uint64_t ArchiveStreamLimit
    = PackageMaxInstalledBytes + PackageMaxMembers * (uint64_t(16) << 10) + (uint64_t(1) << 20);
// The most of tar's listing that is read: a line a member, names quoted.
constexpr size_t ListingLimit = size_t(32) << 20;
// A package file larger than the stream it holds could be is not copied.
constexpr uint64_t PackageFileLimit = ArchiveStreamLimit;

// The members of one of the package's two archives (`part` is
// --ctrl-tarfile or --fsys-tarfile), as tar lists them; nullopt with `why`
// set when they cannot be listed or are over the limits.
std::optional<std::vector<PackageMember>> membersOf(const std::string& deb, const std::string& part, std::string& why)
{
    auto result = runPipeline(
        { "dpkg-deb", part, deb },
        { "tar", "--list", "--verbose", "--numeric-owner", "--quoting-style=c", "--absolute-names", "--file=-" },
        ArchiveStreamLimit, why, ListingLimit + 1);
    if (!result)
        return std::nullopt;
    if (result->overflowed) {
        why = "it unpacks to more than its limits (" + std::to_string(PackageMaxInstalledBytes >> 20)
            + " MiB of files, " + std::to_string(PackageMaxMembers) + " members)";
        return std::nullopt;
    }
    if (result->first.status != 0) {
        why = reasonOf(result->first);
        return std::nullopt;
    }
    if (result->second.status != 0) {
        // tar's first complaint says why; its last only that it failed.
        std::string said = result->second.err.substr(0, result->second.err.find('\n'));
        if (said.starts_with("tar: "))
            said.erase(0, 5);
        why = "tar cannot list it: " + (said.empty() ? "exit status " + std::to_string(result->second.status) : said);
        return std::nullopt;
    }
    if (result->second.out.size() > ListingLimit) {
        why = "its member list is longer than " + std::to_string(ListingLimit >> 20) + " MiB";
        return std::nullopt;
    }
    return parseMemberList(result->second.out, why);
}

// What the package says of itself (PackageCheck.h), read before dpkg sees
// it; nullopt with `why` (one line) when it cannot be read or is over the
// limits.
std::optional<PackageContents> contentsOf(const std::string& deb, std::string& why)
{
    PackageContents contents;
    auto control = runProgram({ "dpkg-deb", "--info", deb, "control" }, why, PackageMaxControlBytes + 1);
    if (!control)
        return std::nullopt;
    if (control->status != 0) {
        why = reasonOf(*control);
        return std::nullopt;
    }
    contents.control = std::move(control->out);
    auto controlMembers = membersOf(deb, "--ctrl-tarfile", why);
    if (!controlMembers) {
        why = "its control archive: " + why;
        return std::nullopt;
    }
    auto members = membersOf(deb, "--fsys-tarfile", why);
    if (!members)
        return std::nullopt;
    contents.controlMembers = std::move(*controlMembers);
    contents.members = std::move(*members);
    return contents;
}

} // namespace

std::optional<std::string> buildPluginPackage(const std::string& folder, std::string& error)
{
    const std::string packaging = INKWISP_PACKAGING_DIR;
    const std::string layout = packaging + "/layout";
    const std::string libraries = executableFolder() + "/../lib";

    auto control = readFile(packaging + "/control", 64 * 1024);
    if (!control) {
        error = "cannot read " + packaging + "/control";
        return std::nullopt;
    }
    // The phone's control file, with the device's architecture.
    std::string text;
    bool replaced = false;
    for (const std::string& line : linesOf(*control)) {
        if (line.starts_with("Architecture:")) {
            text += std::string("Architecture: ") + DeviceArchitecture + "\n";
            replaced = true;
        } else {
            text += line + "\n";
        }
    }
    if (!replaced) {
        error = packaging + "/control has no Architecture field";
        return std::nullopt;
    }

    std::vector<StagedFile> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(layout, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string relative = fs::relative(it->path(), layout, ec).string();
        if (it->is_directory(ec))
            files.push_back({ relative, {}, 0755 });
        else if (it->is_regular_file(ec))
            files.push_back({ relative, it->path().string(), 0644 });
    }
    if (ec || files.empty()) {
        error = "cannot read " + layout + (ec ? ": " + ec.message() : "");
        return std::nullopt;
    }
    // Each plug-in NAME has its filter plist NAME.plist beside the control
    // file, where the phone's build tools look for it; both go in the plug-in
    // folder.
    files.push_back({ PluginFolder, {}, 0755 });
    bool anyPlugin = false;
    for (const auto& entry : fs::directory_iterator(packaging, ec)) {
        const fs::path& path = entry.path();
        if (path.extension() != ".plist" || !entry.is_regular_file(ec))
            continue;
        std::string name = path.stem().string();
        std::string library = libraries + "/" + name + ".so";
        if (!isFile(library)) {
            error = "cannot find " + library + " (build the plug-ins first)";
            return std::nullopt;
        }
        files.push_back({ std::string(PluginFolder) + "/" + name + ".plist", path.string(), 0644 });
        files.push_back({ std::string(PluginFolder) + "/" + name + ".dylib", library, 0755 });
        anyPlugin = true;
    }
    if (ec || !anyPlugin) {
        error = "cannot read the filter plists in " + packaging + (ec ? ": " + ec.message() : "");
        return std::nullopt;
    }
    return buildPackage(text, files, folder, error);
}

bool DevicePackages::exists() const { return isFolder(layout_.dpkgDir()); }

bool DevicePackages::prepare(std::string& error)
{
    if (!makeFolders(layout_.dpkgDir(), error) || !makeFolders(fs::path(layout_.dpkgLog()).parent_path(), error))
        return false;
    return run(
        { "dpkg", "--root=" + layout_.root, "--log=" + layout_.dpkgLog(), "--add-architecture", DeviceArchitecture },
        "cannot prepare the package database", error);
}

std::optional<std::vector<std::string>> DevicePackages::buildStandIns(const std::string& folder, bool withActivator,
                                                                      std::string& error)
{
    std::vector<std::string> built;
    auto substrate = buildPackage(standInControl(SubstratePackage, "Hooking platform"), { { PluginFolder, {}, 0755 } },
                                  folder, error);
    if (!substrate)
        return std::nullopt;
    built.push_back(*substrate);
    if (withActivator) {
        std::string library = executableFolder() + "/../lib/libactivator.so";
        auto activator = buildPackage(standInControl(ActivatorPackage, "Action library"),
                                      { { "usr/lib/libactivator.so", library, 0755 }, { ListenerFolder, {}, 0755 } },
                                      folder, error);
        if (!activator)
            return std::nullopt;
        built.push_back(*activator);
    }
    return built;
}

bool DevicePackages::install(const std::vector<std::string>& files, PackageOrigin origin, bool forceDepends,
                             std::string& error, std::vector<std::string>* installed)
{
    if (!refuseScriptsInDatabase(error)) {
        error = "cannot install " + (files.size() == 1 ? files[0] : std::string("the packages")) + ": " + error;
        return false;
    }
    // The packages are copied into a folder of this user's alone before
    // they are read, so what is checked is what dpkg installs.
    auto workPath = makeTempFolder(layout_.runDir(), "dpkg-install", error);
    if (!workPath)
        return false;
    TempFolder work { *workPath };
    const DeviceRules rules {
        .architecture = DeviceArchitecture,
        // The device's own packages bear its names.
        .ownedPackages = origin == PackageOrigin::device
            ? std::vector<std::string> {}
            : std::vector<std::string> { SubstratePackage, ActivatorPackage },
        .isLinkInRoot =
            [this](std::string_view path) {
                struct stat info { };
                std::string full = layout_.root + "/";
                full += path;
                return lstat(full.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
            },
    };

    std::vector<std::string> paths;
    std::vector<std::pair<std::string, std::string>> packages;
    std::vector<std::string> newPackages;
    for (const std::string& file : files) {
        std::string path = absolutePath(file);
        std::string refused = "cannot install " + file + ": ";
        if (!isFile(path)) {
            error = refused + "no such file";
            return false;
        }
        std::error_code ec;
        if (fs::file_size(path, ec) > PackageFileLimit) {
            error = refused + "it is larger than " + std::to_string(PackageFileLimit >> 20) + " MiB";
            return false;
        }
        std::string copy = work.path + "/" + std::to_string(paths.size()) + ".deb";
        if (!fs::copy_file(path, copy, ec) || fs::file_size(copy, ec) > PackageFileLimit) {
            error = refused + (ec ? "cannot copy it: " + ec.message() : "it grew while it was read");
            return false;
        }
        auto contents = contentsOf(copy, error);
        if (!contents) {
            error = refused + error;
            return false;
        }
        if (auto refusal = packageRefusal(*contents, rules)) {
            error = refused + *refusal;
            return false;
        }
        auto package = packageOf(copy, error);
        if (!package) {
            error = refused + error;
            return false;
        }
        if (!isKnown(package->first))
            newPackages.push_back(package->first);
        paths.push_back(copy);
        packages.push_back(*package);
    }
    std::string what = "cannot install " + (files.size() == 1 ? files[0] : std::string("the packages"));
    // dpkg with the options given (its folders and log), installing the
    // packages. No package admitted has a script, and no trigger runs.
    auto installInto = [&](std::vector<std::string> argv) {
        argv.push_back("--no-triggers");
        if (forceDepends)
            argv.push_back("--force-depends");
        argv.push_back("--install");
        argv.insert(argv.end(), paths.begin(), paths.end());
        return run(argv, what, error);
    };

    // The trial: dpkg installs into an empty folder against a copy of the
    // database, so whatever it refuses (unmet dependencies, a conflict, a
    // foreign architecture) is refused before the device is touched.
    {
        TempFolder trial { work.path + "/trial" };
        if (!makeFolders(trial.path + "/root", error) || !copyFolder(layout_.dpkgDir(), trial.path + "/admin", error))
            return false;
        if (!installInto({ "dpkg", "--force-not-root", "--admindir=" + trial.path + "/admin",
                           "--instdir=" + trial.path + "/root", "--log=/dev/null" }))
            return false;
    }

    if (!installInto({ "dpkg", "--force-not-root", "--root=" + layout_.root, "--log=" + layout_.dpkgLog() })) {
        // dpkg undoes a failed unpack itself; what it unpacked but could not
        // configure goes too, so no package is left half installed.
        std::string ignored;
        for (const std::string& name : newPackages)
            purge(name, true, ignored);
        return false;
    }
    if (installed)
        for (const auto& [name, version] : packages)
            installed->push_back(name + " " + version);
    return true;
}

bool DevicePackages::remove(const std::string& name, std::string& error)
{
    if (!isPackageName(name)) {
        error = "'" + name + "' is not a package name";
        return false;
    }
    if (name == SubstratePackage || name == ActivatorPackage) {
        error = name + " is part of the device and cannot be removed";
        return false;
    }
    if (!isKnown(name)) {
        error = name + " is not installed";
        return false;
    }
    if (!refuseScriptsInDatabase(error)) {
        error = "cannot remove " + name + ": " + error;
        return false;
    }
    return purge(name, false, error);
}

bool DevicePackages::refuseScriptsInDatabase(std::string& error) const
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(layout_.dpkgDir() + "/info", ec)) {
        std::string name = entry.path().filename().string();
        size_t dot = name.rfind('.');
        if (dot == std::string::npos
            || std::find(MaintainerScripts.begin(), MaintainerScripts.end(), std::string_view(name).substr(dot + 1))
                == MaintainerScripts.end())
            continue;
        error = "the package database holds a maintainer script (var/lib/dpkg/info/" + name
            + "), and this device runs none: it installs and removes nothing until inkwisp-device erase";
        return false;
    }
    return true;
}

bool DevicePackages::isKnown(const std::string& name) const
{
    std::string error;
    auto result = runProgram(
        { "dpkg-query", "--root=" + layout_.root, "--show", "--showformat=${db:Status-Abbrev}", name }, error);
    // The second letter is the state; "n" is not installed.
    return result && result->status == 0 && result->out.size() >= 2 && result->out[1] != 'n';
}

bool DevicePackages::purgeForced(const std::string& name, std::string& error)
{
    if (!refuseScriptsInDatabase(error)) {
        error = "cannot remove " + name + ": " + error;
        return false;
    }
    return purge(name, true, error);
}

bool DevicePackages::purge(const std::string& name, bool forceDepends, std::string& error)
{
    std::vector<std::string> argv
        = { "dpkg", "--force-not-root", "--root=" + layout_.root, "--log=" + layout_.dpkgLog(), "--no-triggers" };
    if (forceDepends)
        argv.push_back("--force-depends");
    argv.insert(argv.end(), { "--purge", name });
    return run(argv, "cannot remove " + name, error);
}

} // namespace simdev
