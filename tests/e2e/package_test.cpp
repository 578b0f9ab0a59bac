// The plug-ins' package and the device's package database: what the .deb
// holds, boot installing it, install-package and remove-package through
// dpkg, and what they refuse without touching the device.
#include "DeviceFixture.h"
#include "Succeeded.h"

#include "Files.h"

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Expected replies further down repeat this name as plain text, such as "removed
// quennick9.inkwisp", so a rename has to reach those strings too.
constexpr char Package[] = "quennick9.inkwisp";

// Paths as the device sees them, with no root folder in front. They are compared as a whole set,
// so a file too many in the package fails a test just as a missing one does.
const std::set<std::string> PackageFiles = {
    "/Library/Activator/Listeners/quennick9.inkwispactivator/Info.plist",
    "/Library/MobileSubstrate/DynamicLibraries/inkwispstepa.dylib",
    "/Library/MobileSubstrate/DynamicLibraries/inkwispstepa.plist",
    "/Library/MobileSubstrate/DynamicLibraries/inkwispstepb.dylib",
    "/Library/MobileSubstrate/DynamicLibraries/inkwispstepb.plist",
};

// Blank lines are dropped: "a\n\nb\n" gives two entries. The checks for a one-line refusal
// therefore count only lines that hold text.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

// The files (not folders) dpkg lists for an installed package.
std::set<std::string> listedFiles(const std::string& root, const std::string& package)
{
    std::set<std::string> files;
    // dpkg prints device paths, so the root goes in front for the look at the disk. A path the
    // database lists but the disk lacks is left out, so a match with PackageFiles proves both the
    // record and the files.
    for (const std::string& path : lines(runProgram({ "dpkg", "--root=" + root, "--listfiles", package }).out))
        if (fs::is_regular_file(root + path))
            files.insert(path);
    return files;
}

// dpkg's short status of a package ("ii " when installed), empty when it
// knows none of that name.
std::string statusOf(const std::string& root, const std::string& package)
{
    // The abbreviation ends in a space when the package has no error flag, which is why callers
    // compare with "ii " and not "ii".
    Result r = runProgram({ "dpkg-query", "--root=" + root, "--show", "--showformat=${db:Status-Abbrev}", package });
    return r.status == 0 ? r.out : "";
}

// Every path with its content under the parts of the device packages touch.
std::map<std::string, std::string> snapshot(const std::string& root)
{
    // Names and contents are what two snapshots compare; modes, owners and times are not recorded.
    // Folders are entries too, so one left behind by a refused install shows up.
    std::map<std::string, std::string> files;
    for (const char* part : { "/Library", "/usr", "/var/lib/dpkg" }) {
        // With an error code the walk does not throw when a part cannot be opened: that part adds
        // nothing to the map.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root + part, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            files[it->path().string()]
                = it->is_regular_file() ? simdev::readFile(it->path().string()).value_or("?") : "";
    }
    return files;
}

class Packages : public DeviceFixture {
protected:
    // The plug-ins' package as ./dev package builds it.
    std::string buildPackage()
    {
        // The checks here are EXPECT and not ASSERT because a fatal assertion returns without a
        // value, which a function returning a string cannot do. After a failed build the caller
        // still gets a path and fails on it later.
        Result r = runCommand({ "build-package", "--out", folder_ + "/packages" });
        EXPECT_EQ(r.status, 0) << r.err;
        // The first line of the command's output is taken as the path; output with no newline is
        // taken whole.
        std::string path = r.out.substr(0, r.out.find('\n'));
        EXPECT_TRUE(simdev::isFile(path)) << path;
        return path;
    }

    // A one-file package from `control`, built as a phone's packager would.
    std::string buildOther(const std::string& name, const std::string& control)
    {
        // The name keeps the staging folder and the .deb of each package apart, so one test can
        // build several.
        std::string stage = folder_ + "/stage-" + name;
        EXPECT_TRUE(succeeded(simdev::makeFolders(stage + "/DEBIAN")));
        EXPECT_TRUE(succeeded(simdev::makeFolders(stage + "/Library/Other")));
        EXPECT_TRUE(succeeded(simdev::writeFileAtomically(stage + "/DEBIAN/control", control)));
        EXPECT_TRUE(succeeded(simdev::writeFileAtomically(stage + "/Library/Other/file.txt", "other")));
        // The modes are set outright so that the umask has no say: dpkg-deb refuses a DEBIAN
        // folder with tighter permissions than 0755.
        for (const char* folder : { "", "/DEBIAN", "/Library", "/Library/Other" })
            chmod((stage + folder).c_str(), 0755);
        std::string deb = folder_ + "/" + name + ".deb";
        // The entries are recorded as root's whoever runs the build, so the suite needs no
        // privileges for it.
        Result r = runProgram({ "dpkg-deb", "--root-owner-group", "--build", stage, deb });
        EXPECT_EQ(r.status, 0) << r.err;
        return deb;
    }
};

TEST_F(Packages, ThePackageHoldsTheLayoutAndThePluginsUnderPhoneNamesForTheDevicesArchitecture)
{
    std::string deb = buildPackage();
    const std::map<std::string, std::string> expected = {
        { "Package", Package },
        { "Name", "InkWisp" },
        { "Version", "0.1.0" },
        { "Architecture", "inkwisp-sim" },
        { "Depends", "mobilesubstrate (>= 0.9.5000), libactivator" },
        { "Section", "Tweaks" },
    };
    for (const auto& [field, value] : expected) {
        // Asked for one field, dpkg-deb prints its bare value and a newline, without the field's
        // name.
        Result r = runProgram({ "dpkg-deb", "--field", deb, field });
        EXPECT_EQ(r.out, value + "\n") << field;
    }
    // The wording of these may change freely; they only have to be there.
    for (const char* field : { "Maintainer", "Author", "Description" })
        EXPECT_FALSE(runProgram({ "dpkg-deb", "--field", deb, field }).out.empty()) << field;

    // "-rwxr-xr-x root/root 300488 2026-01-01 00:00 ./Library/...": every
    // entry root's, every file one of the package's.
    std::set<std::string> files;
    for (const std::string& line : lines(runProgram({ "dpkg-deb", "--contents", deb }).out)) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        fields >> mode >> owner >> size >> date >> time >> path;
        EXPECT_EQ(owner, "root/root") << line;
        // A leading '-' marks a regular file, 'd' a folder. Dropping the first character turns
        // "./Library/x" into "/Library/x", the form PackageFiles uses.
        if (mode.front() == '-')
            files.insert(path.substr(1));
        if (path.ends_with(".dylib")) {
            EXPECT_EQ(mode, "-rwxr-xr-x") << line;
        }
    }
    EXPECT_EQ(files, PackageFiles);
}

TEST_F(Packages, BootInstallsThePackageAndRemoveAndInstallGoThroughTheDatabase)
{
    boot();
    // What the device runs came in packages: the plug-ins' and the device's
    // own two.
    EXPECT_EQ(statusOf(root_, Package), "ii ");
    EXPECT_EQ(statusOf(root_, "mobilesubstrate"), "ii ");
    EXPECT_EQ(statusOf(root_, "libactivator"), "ii ");
    std::string listing = runProgram({ "dpkg", "--root=" + root_, "--list" }).out;
    EXPECT_NE(listing.find("ii  quennick9.inkwisp:inkwisp-sim"), std::string::npos) << listing;
    EXPECT_EQ(listedFiles(root_, Package), PackageFiles);
    for (const char* folder : { "/Library/MobileSubstrate/DynamicLibraries", "/Library/Activator/Listeners" }) {
        for (auto& entry : fs::recursive_directory_iterator(root_ + folder)) {
            if (!entry.is_regular_file())
                continue;
            // The database knows device paths, so the root's length is cut off the front again
            // before asking.
            std::string path = entry.path().string().substr(root_.size());
            // dpkg --search exits non-zero when no package owns the path, which catches a file
            // copied in behind the database's back.
            EXPECT_EQ(runProgram({ "dpkg", "--root=" + root_, "--search", path }).status, 0)
                << path << " came in no package";
        }
    }
    std::string springBoard;
    for (const std::string& line : logLinesOf("SpringBoard"))
        springBoard += line + "\n";
    EXPECT_NE(springBoard.find("loaded inkwispstepa"), std::string::npos) << springBoard;
    EXPECT_NE(springBoard.find("loaded inkwispstepb"), std::string::npos) << springBoard;

    // Removal takes exactly the package's files; the device's own stay.
    EXPECT_EQ(expectOk({ "remove-package", Package }), "removed quennick9.inkwisp");
    for (const std::string& file : PackageFiles)
        EXPECT_FALSE(fs::exists(root_ + file)) << file;
    // The listener's own folder has to go along with its Info.plist, while the shared plug-in
    // folder checked below stays.
    EXPECT_FALSE(fs::exists(root_ + "/Library/Activator/Listeners/quennick9.inkwispactivator"));
    EXPECT_TRUE(simdev::isFile(root_ + "/usr/lib/libactivator.so"));
    EXPECT_TRUE(simdev::isFolder(root_ + "/Library/MobileSubstrate/DynamicLibraries"));
    EXPECT_EQ(statusOf(root_, Package), "");

    // Installed on the running device, with no second boot in between; the checks that follow
    // expect the same state boot had produced.
    EXPECT_EQ(expectOk({ "install-package", buildPackage() }), "installed quennick9.inkwisp 0.1.0");
    EXPECT_EQ(statusOf(root_, Package), "ii ");
    EXPECT_EQ(listedFiles(root_, Package), PackageFiles);

    // What remove-package refuses, each in one line.
    for (const char* name : { "mobilesubstrate", "libactivator", "not.installed", "--force-all" }) {
        // The last name has the shape of a dpkg option and must be refused like a package name
        // that is not installed.
        Result r = device({ "remove-package", name });
        EXPECT_NE(r.status, 0) << name;
        EXPECT_EQ(lines(r.err).size(), 1u) << name << ": " << r.err;
    }
    EXPECT_EQ(statusOf(root_, "mobilesubstrate"), "ii ");
    // The plug-ins depend on both packages named above, so their files are checked again after the
    // refusals.
    EXPECT_EQ(listedFiles(root_, Package), PackageFiles);
}

// A package that cannot go in is refused in one line, and the device's
// files and database are exactly as before.
TEST_F(Packages, ARefusedPackageLeavesTheDeviceAsItWas)
{
    boot({ "--without-activator" });
    // Boot forced the plug-ins in without the action library; taken out,
    // they can no longer go in.
    expectOk({ "remove-package", Package });
    // This package is whole and for the right architecture; the absent libactivator is what stands
    // in its way.
    std::string deb = buildPackage();

    std::string garbage = folder_ + "/garbage.deb";
    std::string truncated = folder_ + "/truncated.deb";
    ASSERT_TRUE(succeeded(simdev::writeFileAtomically(garbage, "not a package at all\n")));
    std::string whole = simdev::readFile(deb).value_or("");
    ASSERT_TRUE(succeeded(simdev::writeFileAtomically(truncated, whole.substr(0, whole.size() / 2))));
    std::string phoneControl = simdev::readFile(INKWISP_PACKAGING_DIR "/control").value_or("");
    std::string phone = buildOther("phone", phoneControl);
    // Right architecture and no Depends, so the Conflicts line is what gets it refused.
    std::string conflicting = buildOther("conflicting",
                                         "Package: other.conflicting\nVersion: 1\nArchitecture: "
                                         "inkwisp-sim\nConflicts: mobilesubstrate\nMaintainer: t "
                                         "<t@example.com>\nDescription: conflicts\n");

    struct Case {
        const char* what;
        std::string file;
        std::string says;
    };
    const Case cases[] = {
        { "a missing dependency", deb, "depends on libactivator" },
        { "not a package", garbage, "not a Debian format archive" },
        { "half a package", truncated, "" },
        { "a phone's package", phone, "its architecture is iphoneos-arm" },
        { "a conflict", conflicting, "Conflicts names mobilesubstrate, which is part of the device" },
        { "no such file", folder_ + "/absent.deb", "no such file" },
    };
    // Taken once, before the first case, so a change made by one case also fails the cases after
    // it.
    auto before = snapshot(root_);
    // Two empty snapshots would compare equal and prove nothing.
    ASSERT_FALSE(before.empty());
    for (const Case& c : cases) {
        Result r = device({ "install-package", c.file });
        EXPECT_NE(r.status, 0) << c.what;
        EXPECT_EQ(lines(r.err).size(), 1u) << c.what << ": " << r.err;
        // rfind with position 0 can match only at the start, so this is a test for the prefix.
        EXPECT_EQ(r.err.rfind("inkwisp-device: cannot install ", 0), 0u) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        // Comparing inside EXPECT_TRUE keeps a failure from printing both maps with the contents
        // of the files in them.
        EXPECT_TRUE(snapshot(root_) == before) << c.what << " changed the device";
    }
    EXPECT_EQ(statusOf(root_, Package), "");
}

// CI runs as root; a user does not. When the suite itself runs unprivileged
// every test here covers that, so this one only runs as root.
TEST_F(Packages, AnUnprivilegedUserBootsInstallsAndRemoves)
{
    if (getuid() != 0)
        GTEST_SKIP() << "the whole suite runs unprivileged";
    if (runProgram({ "setpriv", "--version" }).status != 0)
        GTEST_SKIP() << "setpriv is not installed";
    std::string home = folder_ + "/nobody";
    ASSERT_TRUE(succeeded(simdev::makeFolders(home)));
    // 0711 lets the other user pass through the folder to its home without being able to list it.
    ASSERT_EQ(chmod(folder_.c_str(), 0711), 0);
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
    std::string root = home + "/device";
    makeRoot("nobody/device");
    auto asNobody = [&](std::vector<std::string> args) {
        // setpriv changes the ids but keeps the environment, so env replaces root's HOME and PATH.
        // Clearing the groups drops root's supplementary ones, which could otherwise still grant
        // access.
        std::vector<std::string> words
            = { "setpriv",      "--reuid=65534",      "--regid=65534",        "--clear-groups", "env",
                "HOME=" + home, "PATH=/usr/bin:/bin", INKWISP_DEVICE_COMMAND, "--root",         root };
        words.insert(words.end(), args.begin(), args.end());
        return runProgram(words);
    };
    std::string deb = buildPackage();
    // The package was built by root, and the other user must be able to reach it for
    // install-package.
    ASSERT_EQ(chmod((folder_ + "/packages").c_str(), 0755), 0);
    // The order matters: boot puts the package in, removal needs it there, and the install then
    // starts from a device without it.
    for (const std::vector<std::string>& args :
         { std::vector<std::string> { "boot" }, { "remove-package", Package }, { "install-package", deb } }) {
        Result r = asNobody(args);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    }
    EXPECT_EQ(statusOf(root, Package), "ii ");
    struct stat info { };
    ASSERT_EQ(stat((root + "/Library/MobileSubstrate/DynamicLibraries/inkwispstepb.dylib").c_str(), &info), 0);
    // The archive records root as owner, yet the unpacked file belongs to the user who ran the
    // install.
    EXPECT_EQ(info.st_uid, 65534u);
    // This device has its own root, not the fixture's root_, and is shut down by the user who
    // booted it.
    EXPECT_EQ(asNobody({ "shutdown" }).status, 0);
}

} // namespace
} // namespace e2e
