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

// Runs the program; success when it exits 0, else an error of `what` and
// the reason.
CFExpected_np<> run(const std::vector<std::string>& argv, const std::string& what, ProgramResult* output = nullptr)
{
    CFExpected_np<ProgramResult> result = runProgram(argv);
    if (!result)
        return CFFailure_np(result.error());
    if (output)
        *output = *result;
    if (result->status != 0)
        return CFFailure_np(what + ": " + reasonOf(*result));
    return {};
}

// A fresh folder of an unguessable name inside `parent`.
CFExpected_np<std::string> makeTempFolder(const std::string& parent, const std::string& prefix)
{
    if (CFExpected_np<> made = makeFolders(parent); !made)
        return CFFailure_np(made.error());
    std::string pattern = parent + "/" + prefix + ".XXXXXX";
    if (!mkdtemp(pattern.data()))
        return CFFailure_np(CFError_np::system(errno, "cannot create a folder in " + parent));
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
CFExpected_np<std::string> buildPackage(const std::string& control, const std::vector<StagedFile>& files,
                                        const std::string& folder)
{
    CFExpected_np<std::string> stagePath = makeTempFolder(folder, ".stage");
    if (!stagePath)
        return stagePath;
    TempFolder stage { *stagePath };
    CFExpected_np<std::string> outPath = makeTempFolder(folder, ".deb");
    if (!outPath)
        return outPath;
    TempFolder out { *outPath };

    for (const StagedFile& file : files) {
        std::string target = stage.path + "/" + file.path;
        if (file.source.empty()) {
            if (CFExpected_np<> made = makeFolders(target); !made)
                return CFFailure_np(made.error());
            continue;
        }
        if (CFExpected_np<> made = makeFolders(fs::path(target).parent_path().string()); !made)
            return CFFailure_np(made.error());
        if (CFExpected_np<> copied = copyFile(file.source, target); !copied)
            return CFFailure_np(copied.error());
        if (chmod(target.c_str(), file.mode) != 0)
            return CFFailure_np(CFError_np::system(errno, "cannot set the mode of " + target));
    }
    if (CFExpected_np<> made = makeFolders(stage.path + "/DEBIAN"); !made)
        return CFFailure_np(made.error());
    if (CFExpected_np<> written = writeFileAtomically(stage.path + "/DEBIAN/control", control); !written)
        return CFFailure_np(written.error());
    // Folders as a package ships them, whatever this user's umask made.
    std::error_code ec;
    chmod(stage.path.c_str(), 0755);
    for (auto it = fs::recursive_directory_iterator(stage.path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec))
            chmod(it->path().c_str(), 0755);

    if (CFExpected_np<> built
        = run({ "dpkg-deb", "--root-owner-group", "-Zgzip", "-z6", "--build", stage.path, out.path },
              "cannot build a package");
        !built)
        return CFFailure_np(built.error());
    for (auto& entry : fs::directory_iterator(out.path, ec)) {
        std::string target = folder + "/" + entry.path().filename().string();
        if (rename(entry.path().c_str(), target.c_str()) != 0)
            return CFFailure_np(CFError_np::system(errno, "cannot write " + target));
        return target;
    }
    return CFFailure_np("cannot build a package: dpkg-deb wrote nothing");
}

std::string standInControl(const std::string& name, const std::string& summary)
{
    return "Package: " + name + "\nVersion: 1.0+device\nArchitecture: " + DeviceArchitecture
        + "\nMaintainer: InkWisp device <device@localhost>\nSection: System\n"
          "Description: "
        + summary + " (the device's own)\n The simulated device provides this itself; the package owns its files.\n";
}

// "NAME\tVERSION" of a .deb, which must be a readable package.
CFExpected_np<std::pair<std::string, std::string>> packageOf(const std::string& file)
{
    ProgramResult result;
    if (CFExpected_np<> shown = run({ "dpkg-deb", "--show", "--showformat=${Package}\\t${Version}\\n", file },
                                    "cannot install " + file, &result);
        !shown)
        return CFFailure_np(shown.error());
    std::string line = result.out.substr(0, result.out.find('\n'));
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0)
        return CFFailure_np("cannot install " + file + ": it names no package");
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
// --ctrl-tarfile or --fsys-tarfile), as tar lists them; an error when they
// cannot be listed or are over the limits.
CFExpected_np<std::vector<PackageMember>> membersOf(const std::string& deb, const std::string& part)
{
    CFExpected_np<PipelineResult> result = runPipeline(
        { "dpkg-deb", part, deb },
        { "tar", "--list", "--verbose", "--numeric-owner", "--quoting-style=c", "--absolute-names", "--file=-" },
        ArchiveStreamLimit, ListingLimit + 1);
    if (!result)
        return CFFailure_np(result.error());
    if (result->overflowed)
        return CFFailure_np("it unpacks to more than its limits (" + std::to_string(PackageMaxInstalledBytes >> 20)
                            + " MiB of files, " + std::to_string(PackageMaxMembers) + " members)");
    if (result->first.status != 0)
        return CFFailure_np(reasonOf(result->first));
    if (result->second.status != 0) {
        // tar's first complaint says why; its last only that it failed.
        std::string said = result->second.err.substr(0, result->second.err.find('\n'));
        if (said.starts_with("tar: "))
            said.erase(0, 5);
        return CFFailure_np("tar cannot list it: "
                            + (said.empty() ? "exit status " + std::to_string(result->second.status) : said));
    }
    if (result->second.out.size() > ListingLimit)
        return CFFailure_np("its member list is longer than " + std::to_string(ListingLimit >> 20) + " MiB");
    return parseMemberList(result->second.out);
}

// What the package says of itself (PackageCheck.h), read before dpkg sees
// it; an error (one line) when it cannot be read or is over the limits.
CFExpected_np<PackageContents> contentsOf(const std::string& deb)
{
    PackageContents contents;
    CFExpected_np<ProgramResult> control
        = runProgram({ "dpkg-deb", "--info", deb, "control" }, PackageMaxControlBytes + 1);
    if (!control)
        return CFFailure_np(control.error());
    if (control->status != 0)
        return CFFailure_np(reasonOf(*control));
    contents.control = std::move(control->out);
    CFExpected_np<std::vector<PackageMember>> controlMembers = membersOf(deb, "--ctrl-tarfile");
    if (!controlMembers)
        return CFFailure_np(controlMembers.error().prefixed("its control archive: "));
    CFExpected_np<std::vector<PackageMember>> members = membersOf(deb, "--fsys-tarfile");
    if (!members)
        return CFFailure_np(members.error());
    contents.controlMembers = std::move(*controlMembers);
    contents.members = std::move(*members);
    return contents;
}

} // namespace

CFExpected_np<std::string> buildPluginPackage(const std::string& folder)
{
    const std::string packaging = INKWISP_PACKAGING_DIR;
    const std::string layout = packaging + "/layout";
    const std::string libraries = executableFolder() + "/../lib";

    auto control = readFile(packaging + "/control", 64 * 1024);
    if (!control)
        return CFFailure_np("cannot read " + packaging + "/control");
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
    if (!replaced)
        return CFFailure_np(packaging + "/control has no Architecture field");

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
    if (ec || files.empty())
        return CFFailure_np("cannot read " + layout + (ec ? ": " + ec.message() : ""));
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
        if (!isFile(library))
            return CFFailure_np(CFError_np::system(ENOENT, "cannot find " + library + " (build the plug-ins first)"));
        files.push_back({ std::string(PluginFolder) + "/" + name + ".plist", path.string(), 0644 });
        files.push_back({ std::string(PluginFolder) + "/" + name + ".dylib", library, 0755 });
        anyPlugin = true;
    }
    if (ec || !anyPlugin)
        return CFFailure_np("cannot read the filter plists in " + packaging + (ec ? ": " + ec.message() : ""));
    return buildPackage(text, files, folder);
}

bool DevicePackages::exists() const { return isFolder(layout_.dpkgDir()); }

CFExpected_np<> DevicePackages::prepare()
{
    if (CFExpected_np<> made = makeFolders(layout_.dpkgDir()); !made)
        return made;
    if (CFExpected_np<> made = makeFolders(fs::path(layout_.dpkgLog()).parent_path()); !made)
        return made;
    return run(
        { "dpkg", "--root=" + layout_.root, "--log=" + layout_.dpkgLog(), "--add-architecture", DeviceArchitecture },
        "cannot prepare the package database");
}

CFExpected_np<std::vector<std::string>> DevicePackages::buildStandIns(const std::string& folder, bool withActivator)
{
    std::vector<std::string> built;
    CFExpected_np<std::string> substrate
        = buildPackage(standInControl(SubstratePackage, "Hooking platform"), { { PluginFolder, {}, 0755 } }, folder);
    if (!substrate)
        return CFFailure_np(substrate.error());
    built.push_back(*substrate);
    if (withActivator) {
        std::string library = executableFolder() + "/../lib/libactivator.so";
        CFExpected_np<std::string> activator
            = buildPackage(standInControl(ActivatorPackage, "Action library"),
                           { { "usr/lib/libactivator.so", library, 0755 }, { ListenerFolder, {}, 0755 } }, folder);
        if (!activator)
            return CFFailure_np(activator.error());
        built.push_back(*activator);
    }
    return built;
}

CFExpected_np<> DevicePackages::install(const std::vector<std::string>& files, PackageOrigin origin, bool forceDepends,
                                        std::vector<std::string>* installed)
{
    if (CFExpected_np<> clean = refuseScriptsInDatabase(); !clean)
        return CFFailure_np(clean.error().prefixed(
            "cannot install " + (files.size() == 1 ? files[0] : std::string("the packages")) + ": "));
    // The packages are copied into a folder of this user's alone before
    // they are read, so what is checked is what dpkg installs.
    CFExpected_np<std::string> workPath = makeTempFolder(layout_.runDir(), "dpkg-install");
    if (!workPath)
        return CFFailure_np(workPath.error());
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
        if (!isFile(path))
            return CFFailure_np(CFError_np::system(ENOENT, refused + "no such file"));
        std::error_code ec;
        if (fs::file_size(path, ec) > PackageFileLimit)
            return CFFailure_np(CFError_np::system(
                EFBIG, refused + "it is larger than " + std::to_string(PackageFileLimit >> 20) + " MiB"));
        std::string copy = work.path + "/" + std::to_string(paths.size()) + ".deb";
        if (!fs::copy_file(path, copy, ec) || fs::file_size(copy, ec) > PackageFileLimit)
            return CFFailure_np(refused + (ec ? "cannot copy it: " + ec.message() : "it grew while it was read"));
        CFExpected_np<PackageContents> contents = contentsOf(copy);
        if (!contents)
            return CFFailure_np(contents.error().prefixed(refused));
        if (auto refusal = packageRefusal(*contents, rules))
            return CFFailure_np(refused + *refusal);
        CFExpected_np<std::pair<std::string, std::string>> package = packageOf(copy);
        if (!package)
            return CFFailure_np(package.error().prefixed(refused));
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
        return run(argv, what);
    };

    // The trial: dpkg installs into an empty folder against a copy of the
    // database, so whatever it refuses (unmet dependencies, a conflict, a
    // foreign architecture) is refused before the device is touched.
    {
        TempFolder trial { work.path + "/trial" };
        if (CFExpected_np<> made = makeFolders(trial.path + "/root"); !made)
            return made;
        if (CFExpected_np<> copied = copyFolder(layout_.dpkgDir(), trial.path + "/admin"); !copied)
            return copied;
        if (CFExpected_np<> tried = installInto({ "dpkg", "--force-not-root", "--admindir=" + trial.path + "/admin",
                                                  "--instdir=" + trial.path + "/root", "--log=/dev/null" });
            !tried)
            return tried;
    }

    if (CFExpected_np<> done
        = installInto({ "dpkg", "--force-not-root", "--root=" + layout_.root, "--log=" + layout_.dpkgLog() });
        !done) {
        // dpkg undoes a failed unpack itself; what it unpacked but could not
        // configure goes too, so no package is left half installed.
        for (const std::string& name : newPackages)
            (void)purge(name, true);
        return done;
    }
    if (installed)
        for (const auto& [name, version] : packages)
            installed->push_back(name + " " + version);
    return {};
}

CFExpected_np<> DevicePackages::remove(const std::string& name)
{
    if (!isPackageName(name))
        return CFFailure_np("'" + name + "' is not a package name");
    if (name == SubstratePackage || name == ActivatorPackage)
        return CFFailure_np(name + " is part of the device and cannot be removed");
    if (!isKnown(name))
        return CFFailure_np(name + " is not installed");
    if (CFExpected_np<> clean = refuseScriptsInDatabase(); !clean)
        return CFFailure_np(clean.error().prefixed("cannot remove " + name + ": "));
    return purge(name, false);
}

CFExpected_np<> DevicePackages::refuseScriptsInDatabase() const
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(layout_.dpkgDir() + "/info", ec)) {
        std::string name = entry.path().filename().string();
        size_t dot = name.rfind('.');
        if (dot == std::string::npos
            || std::find(MaintainerScripts.begin(), MaintainerScripts.end(), std::string_view(name).substr(dot + 1))
                == MaintainerScripts.end())
            continue;
        return CFFailure_np("the package database holds a maintainer script (var/lib/dpkg/info/" + name
                            + "), and this device runs none: it installs and removes nothing until inkwisp-device "
                              "erase");
    }
    return {};
}

bool DevicePackages::isKnown(const std::string& name) const
{
    CFExpected_np<ProgramResult> result
        = runProgram({ "dpkg-query", "--root=" + layout_.root, "--show", "--showformat=${db:Status-Abbrev}", name });
    // The second letter is the state; "n" is not installed.
    return result && result->status == 0 && result->out.size() >= 2 && result->out[1] != 'n';
}

CFExpected_np<> DevicePackages::purgeForced(const std::string& name)
{
    if (CFExpected_np<> clean = refuseScriptsInDatabase(); !clean)
        return CFFailure_np(clean.error().prefixed("cannot remove " + name + ": "));
    return purge(name, true);
}

CFExpected_np<> DevicePackages::purge(const std::string& name, bool forceDepends)
{
    std::vector<std::string> argv
        = { "dpkg", "--force-not-root", "--root=" + layout_.root, "--log=" + layout_.dpkgLog(), "--no-triggers" };
    if (forceDepends)
        argv.push_back("--force-depends");
    argv.insert(argv.end(), { "--purge", name });
    return run(argv, "cannot remove " + name);
}

} // namespace simdev
