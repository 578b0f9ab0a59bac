// The package check on its own, in memory: tar's member lists read as tar
// writes them, and a table of control files and member lists, each taken
// or refused for one named reason. The same hostile packages, built as
// .deb files and handed to a device, are rows of faults_test.cpp.
#include "Files.h"
#include "PackageCheck.h"
#include "Program.h"
#include "Succeeded.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using simdev::PackageMember;
using Kind = simdev::PackageMember::Kind;

// The size of 1 is a filler for cases that are not about size; the limit cases pass their own. The
// last field is the set-ID mark, which these helpers leave false, so a case that needs it spells
// out the whole member.
PackageMember file(std::string path, uint64_t size = 1) { return { Kind::file, std::move(path), {}, size, false }; }
PackageMember folder(std::string path) { return { Kind::folder, std::move(path), {}, 0, false }; }
PackageMember link(std::string path, std::string target)
{
    return { Kind::symlink, std::move(path), std::move(target), 0, false };
}
PackageMember hard(std::string path, std::string target)
{
    return { Kind::hardlink, std::move(path), std::move(target), 0, false };
}

// A control file the check takes as it stands. It ends in a newline, so a case can append a field,
// or a second paragraph, and only the appended text can be the reason for a refusal.
const std::string Control = "Package: example.tweak\nVersion: 1.0\nArchitecture: inkwisp-sim\n"
                            "Maintainer: t <t@example.com>\nDescription: a tweak\n";

// Rules of a device that owns two packages and whose root holds the given links. The set is moved
// into the lambda, so the rules stay usable after the argument is gone. Paths are matched exactly
// as the check asks for them, relative to the root with no "./" in front: "usr/lib", not
// "./usr/lib/".
simdev::DeviceRules rulesWithLinks(std::set<std::string> links)
{
    return { .architecture = "inkwisp-sim",
             .ownedPackages = { "mobilesubstrate", "libactivator" },
             .isLinkInRoot
             = [links = std::move(links)](std::string_view path) { return links.count(std::string(path)) > 0; } };
}

TEST(PackageMemberList, ReadsEveryKindOfLineTarWrites)
{
    // Each line carries something a simple split would get wrong: spaces and escaped quotes in a
    // name, " -> " inside the quotes of a symlink's own name, octal escapes for the two bytes of
    // one UTF-8 letter, "1,3" (device numbers) where a size would be, and a last line with no
    // newline after it. The s in "-rwsr-xr-x" is what sets setId.
    std::string listing = "drwxr-xr-x 0/0               0 2026-01-01 00:00 \"./\"\n"
                          "-rwsr-xr-x 0/0           12345 2026-01-01 00:00 \"./a b/f \\\"q\\\"\"\n"
                          "lrwxrwxrwx 0/0               0 2026-01-01 00:00 \"./x -> y\" -> \"../t\\303\\251\"\n"
                          "hrw-r--r-- 0/0               0 2026-01-01 00:00 \"./h\" link to \"./a b/f \\\"q\\\"\"\n"
                          "crw-r--r-- 0/0             1,3 2026-01-01 00:00 \"./null\"\n"
                          "-rw-r--r-- 0/0               1 2026-01-01 00:00 \"./new\\nline\"";
    auto members = simdev::parseMemberList(listing);
    ASSERT_TRUE(succeeded(members));
    ASSERT_EQ(members->size(), 6u);
    EXPECT_EQ((*members)[0].kind, Kind::folder);
    EXPECT_EQ((*members)[0].path, "./");
    EXPECT_EQ((*members)[1].kind, Kind::file);
    EXPECT_EQ((*members)[1].path, "./a b/f \"q\"");
    EXPECT_EQ((*members)[1].size, 12345u);
    EXPECT_TRUE((*members)[1].setId);
    EXPECT_EQ((*members)[2].kind, Kind::symlink);
    EXPECT_EQ((*members)[2].path, "./x -> y");
    EXPECT_EQ((*members)[2].target, "../t\xc3\xa9");
    EXPECT_EQ((*members)[3].kind, Kind::hardlink);
    EXPECT_EQ((*members)[3].target, "./a b/f \"q\"");
    // A character device has no size to read, so "1,3" is accepted here, while a plain file with
    // "x" for its size is refused further down.
    EXPECT_EQ((*members)[4].kind, Kind::other);
    EXPECT_EQ((*members)[5].path, "./new\nline");

    // Read again into the same members: nothing of the longer listing
    // stays behind in what is reused.
    std::vector<PackageMember> reused = std::move(*members);
    // The second form of the parser fills a vector it is given. That vector still holds six
    // members, among them a set-ID file of 12345 bytes at index 1 and a symlink with a target at
    // index 2, the very fields checked below for leftovers.
    ASSERT_TRUE(succeeded(simdev::parseMemberList("-rw-r--r-- 0/0 1 2026-01-01 00:00 \"./a\"\n"
                                                  "-rw-r--r-- 0/0 2 2026-01-01 00:00 \"./b\"\n"
                                                  "-rw-r--r-- 0/0 3 2026-01-01 00:00 \"./c\"",
                                                  reused)));
    ASSERT_EQ(reused.size(), 3u);
    EXPECT_EQ(reused[0].kind, Kind::file);
    EXPECT_FALSE(reused[1].setId);
    EXPECT_EQ(reused[1].size, 2u);
    EXPECT_EQ(reused[2].path, "./c");
    EXPECT_EQ(reused[2].target, "");
    auto broken = simdev::parseMemberList("-rw-r--r-- 0/0 1 2026-01-01 00:00 \"./a\"\ngarbage", reused);
    EXPECT_EQ(messageOf(broken), "line 2 of its member list is not one tar writes");

    // Every row but the first is a good line with one thing wrong: a size that is no number, a
    // name without quotes, a quote left open, text after the name, a symlink without a target, a
    // hard link written with the symlink's arrow, a size too large for 64 bits, and an escape that
    // C quoting does not have.
    for (const char* bad :
         { "garbage", "-rw-r--r-- 0/0 x 2026-01-01 00:00 \"./a\"", "-rw-r--r-- 0/0 1 2026-01-01 00:00 ./unquoted",
           "-rw-r--r-- 0/0 1 2026-01-01 00:00 \"./open", "-rw-r--r-- 0/0 1 2026-01-01 00:00 \"./a\" trailing",
           "lrwxrwxrwx 0/0 0 2026-01-01 00:00 \"./l\"", "hrw-r--r-- 0/0 0 2026-01-01 00:00 \"./h\" -> \"./a\"",
           "-rw-r--r-- 0/0 99999999999999999999999 2026-01-01 00:00 \"./a\"",
           "-rw-r--r-- 0/0 1 2026-01-01 00:00 \"./bad\\qescape\"" }) {
        auto refused = simdev::parseMemberList(bad);
        EXPECT_FALSE(refused) << bad;
        EXPECT_FALSE(messageOf(refused).empty());
    }
}

// tar itself lists an archive of awkward names, and the parser gets back
// every name and target exactly.
TEST(PackageMemberList, GetsBackTheNamesOfARealArchive)
{
    TempFolder temp;
    std::string stage = temp.path() + "/stage";
    ASSERT_TRUE(succeeded(simdev::makeFolders(stage + "/dir with spaces")));
    // The names need quoting or escapes, or, like the last one, are longer than the 100 bytes of a
    // tar header's name field, so that tar has to store them another way.
    const std::vector<std::string> names
        = { "dir with spaces/plain", "dir with spaces/quote\"and\\slash", "dir with spaces/new\nline",
            "dir with spaces/caf\xc3\xa9", "dir with spaces/" + std::string(150, 'n') };
    // The five bytes written here are the size expected of each plain file in the listing.
    for (const std::string& name : names)
        ASSERT_TRUE(succeeded(simdev::writeFileAtomically(stage + "/" + name, "12345")));
    // The target does not exist, which symlink() does not mind. Both the name and the target
    // contain " -> ", so only the quotes in the listing tell where one ends and the other begins.
    ASSERT_EQ(symlink("../a -> b", (stage + "/tricky -> link").c_str()), 0);
    // A second name for the same file. Tar stores the contents under the name it meets first and
    // records the other as a hard link; which comes first depends on the order in which it reads
    // the folders.
    ASSERT_EQ(::link((stage + "/dir with spaces/plain").c_str(), (stage + "/hard").c_str()), 0);
    std::string archive = temp.path() + "/a.tar";
    auto made = simdev::runProgram({ "tar", "--create", "--file=" + archive, "--directory=" + stage, "." });
    ASSERT_TRUE(made && made->status == 0) << messageOf(made) << (made ? made->err : "");
    // C quoting puts names in double quotes with escapes, the one form the parser accepts. Numeric
    // owners keep user names out of the owner column, and absolute names keep tar from altering
    // the names it lists.
    auto listed = simdev::runProgram({ "tar", "--list", "--verbose", "--numeric-owner", "--quoting-style=c",
                                       "--absolute-names", "--file=" + archive });
    ASSERT_TRUE(listed && listed->status == 0) << messageOf(listed);
    auto members = simdev::parseMemberList(listed->out);
    ASSERT_TRUE(members) << messageOf(members) << "\n" << listed->out;

    // Members are sorted by kind and kept in sets, because the order of the archive is not fixed.
    // Folders are passed over. A link is kept as "name=target", so both halves are compared at
    // once.
    std::set<std::string> files, links, hardLinks;
    for (const PackageMember& m : *members) {
        if (m.kind == Kind::file) {
            files.insert(m.path);
            EXPECT_EQ(m.size, 5u) << m.path;
        } else if (m.kind == Kind::symlink)
            links.insert(m.path + "=" + m.target);
        else if (m.kind == Kind::hardlink)
            hardLinks.insert(m.path + "=" + m.target);
    }
    // One of the two names of the hard-linked file is its link.
    std::set<std::string> expected;
    for (const std::string& name : names)
        expected.insert("./" + name);
    expected.insert("./hard");
    // Takes out whichever name tar recorded as the link. For the pair "./hard=./dir with
    // spaces/plain" the part before '=' is "./hard", which leaves the plain name among the
    // expected files. This works because no name here contains '='.
    for (const std::string& pair : hardLinks)
        expected.erase(pair.substr(0, pair.find('=')));
    EXPECT_EQ(files, expected);
    EXPECT_EQ(links, std::set<std::string> { "./tricky -> link=../a -> b" });
    // Without this count, a listing with no hard link would be caught only by the comparison of
    // files, and with a less direct message.
    ASSERT_EQ(hardLinks.size(), 1u);
}

// One row of the table: a package as the check sees it, the links already in the device's root,
// and the expected answer. The title becomes part of the test's name, so it must be unique and
// made of letters and digits. Control members and installed members are kept apart because the
// check holds them to different rules.
struct CheckCase {
    const char* title;
    std::string control;
    std::vector<PackageMember> controlMembers;
    std::vector<PackageMember> members;
    std::set<std::string> rootLinks;
    // Empty: the device takes the package; else a part of the one line.
    std::string says;
};

// Builds the rows from one package that is taken, changing a single thing in each refused row
// where possible, so that the reason expected is the only one there is. Parts shared by several
// rows are built first; the rows follow, grouped by reason.
std::vector<CheckCase> checkCases()
{
    const std::vector<PackageMember> plainControl = { folder("./"), file("./control"), file("./md5sums") };
    const std::vector<PackageMember> tweak = { folder("./"), folder("./Library/"), folder("./Library/MobileSubstrate/"),
                                               folder("./Library/MobileSubstrate/DynamicLibraries/"),
                                               file("./Library/MobileSubstrate/DynamicLibraries/t.dylib", 300000) };
    // The extra members come after the tweak's own and keep their order. Some rows depend on that:
    // FileThroughItsOwnLink has the link before the file and FileBeforeItsLink has it after, and
    // both must be refused.
    auto with = [&](std::vector<PackageMember> extra) {
        std::vector<PackageMember> all = tweak;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    // The newline is added here, but the line may hold newlines of its own:
    // RelationsToOtherPackages adds four fields in one call, and OwnedOnAContinuationLine a field
    // that goes on in the next line.
    auto controlWith = [&](const std::string& line) { return Control + line + "\n"; };
    auto scripts = [&](const char* name) {
        std::vector<PackageMember> all = plainControl;
        all.push_back(file(std::string("./") + name));
        return all;
    };
    // The root folder and PackageMaxMembers files make one member more than the limit. The files
    // are empty so that the limit on bytes cannot be the reason.
    std::vector<PackageMember> many = { folder("./") };
    for (size_t i = 0; i < simdev::PackageMaxMembers; ++i)
        many.push_back(file("./f" + std::to_string(i), 0));
    // Neither big file is over the limit alone. Half of 64 MiB and half plus one byte come to one
    // byte too many, before the tweak's own 300000 are added, so only a running total finds it.
    std::vector<PackageMember> bulky = tweak;
    bulky.push_back(file("./big1", simdev::PackageMaxInstalledBytes / 2));
    bulky.push_back(file("./big2", simdev::PackageMaxInstalledBytes / 2 + 1));
    // The last member is the library, and the others are folders of size 0. Giving it the whole
    // limit makes the total exactly 64 MiB, which is still taken.
    std::vector<PackageMember> atTheLimit = tweak;
    atTheLimit.back().size = simdev::PackageMaxInstalledBytes;
    // The sum of these two sizes does not fit in 64 bits, and the answer must still be that the
    // package is too large.
    std::vector<PackageMember> huge = { file("./a", UINT64_MAX), file("./b", UINT64_MAX) };

    // Link targets are followed from the link's own folder. For "./a/evil" to "../../outside" the
    // first ".." reaches the root and the second leaves it, while "./Library/up" to
    // "../usr/lib/../lib" stays inside. A ".." after a link is refused even where the text looks
    // harmless: with l a link to Library, "l/../x" reads as x but leads elsewhere on disk. A
    // package may replace a link on the device, yet not pass through one. Of the length rows, 2 +
    // 4094 gives 4096 bytes and 2048 + 1 + 2048 gives 4097, both over 4095.
    return {
        // Taken.
        { "PlainTweak", Control, plainControl, tweak, {}, "" },
        { "ArchitectureAll", "Package: a.b\nArchitecture: all\n", plainControl, tweak, {}, "" },
        { "DependsOnTheDevicesPackages",
          controlWith("Depends: mobilesubstrate (>= 0.9), libactivator"),
          plainControl,
          tweak,
          {},
          "" },
        { "RelationsToOtherPackages",
          controlWith("Conflicts: other\nReplaces: other (<< 2)\nBreaks: x\nProvides: libactivator-extra"),
          plainControl,
          tweak,
          {},
          "" },
        { "LinksInsideTheRoot",
          Control,
          plainControl,
          with({ link("./usr/lib/libt.so", "libt.so.1"), link("./Library/l", "MobileSubstrate/DynamicLibraries"),
                 link("./Library/up", "../usr/lib/../lib"),
                 hard("./Library/h", "./Library/MobileSubstrate/DynamicLibraries/t.dylib") }),
          {},
          "" },
        { "ALinkOnTheDeviceBesideThePackage", Control, plainControl, tweak, { "usr/lib/other" }, "" },
        { "ReplacingALinkOnTheDevice", Control, plainControl, with({ link("./usr/lib/x", "y") }), { "usr/lib/x" }, "" },
        { "FilesAtTheLimit", Control, plainControl, atTheLimit, {}, "" },

        // Paths out of the root.
        { "DotDotMember",
          Control,
          plainControl,
          with({ file("./../../../../tmp/x/victim.txt") }),
          {},
          "'..' component" },
        { "DotDotInTheMiddle", Control, plainControl, with({ file("./usr/../../etc/passwd") }), {}, "'..' component" },
        { "DotDotFolder", Control, plainControl, with({ folder("./../") }), {}, "'..' component" },
        { "AbsoluteMember", Control, plainControl, with({ file("/tmp/x/victim.txt") }), {}, "absolute path" },
        { "ControlCharacterInName",
          Control,
          plainControl,
          with({ file("./a\nb") }),
          {},
          "./a\\nb has a control character" },
        { "LongNameShownByItsEnds",
          Control,
          plainControl,
          with({ file("./" + std::string(300, 'd') + "/../tail-of-it") }),
          {},
          "dddd...dddd" },
        { "NameOverThePathLimit",
          Control,
          plainControl,
          with({ file("./" + std::string(4094, 'a')) }),
          {},
          "a name of more than 4095 bytes" },
        { "LinkTargetOverThePathLimit",
          Control,
          plainControl,
          with({ link("./l", std::string(2048, 'a') + "/" + std::string(2048, 'b')) }),
          {},
          "a link to a name of more than 4095 bytes" },

        // Links.
        { "AbsoluteSymlink", Control, plainControl, with({ link("./evil", "/outside") }), {}, "leaves the device" },
        { "RelativeSymlinkOut",
          Control,
          plainControl,
          with({ link("./a/evil", "../../outside") }),
          {},
          "leaves the device" },
        { "SymlinkOutThroughAFolderAndBack",
          Control,
          plainControl,
          with({ link("./evil", "usr/../..") }),
          {},
          "leaves the device" },
        { "SymlinkThroughAPackageLink",
          Control,
          plainControl,
          with({ link("./l", "Library"), link("./evil", "l/../x") }),
          {},
          "passes through ./l, a link in the package" },
        { "SymlinkThroughADeviceLink",
          Control,
          plainControl,
          with({ link("./evil", "dl/../x") }),
          { "dl" },
          "passes through ./dl, a link on the device" },
        { "EmptySymlink", Control, plainControl, with({ link("./evil", "") }), {}, "a link to nothing" },
        { "RootAsLink", Control, plainControl, { link("./", "elsewhere") }, {}, "makes its root a link" },
        { "FileThroughItsOwnLink",
          Control,
          plainControl,
          with({ link("./evil", "Library"), file("./evil/f") }),
          {},
          "./evil/f passes through ./evil, a link in the package" },
        { "FileBeforeItsLink",
          Control,
          plainControl,
          with({ file("./evil/f"), link("./evil", "Library") }),
          {},
          "passes through ./evil, a link in the package" },
        { "FolderThatIsAPackageLink",
          Control,
          plainControl,
          with({ link("./evil", "Library"), folder("./evil/") }),
          {},
          "passes through ./evil" },
        { "FileThroughADeviceLink",
          Control,
          plainControl,
          with({ folder("./evil/"), file("./evil/f") }),
          { "evil" },
          "passes through ./evil, a link on the device" },
        { "DeepFileThroughADeviceLink",
          Control,
          plainControl,
          with({ file("./usr/lib/deep/f") }),
          { "usr/lib" },
          "passes through ./usr/lib, a link on the device" },
        { "HardLinkOut",
          Control,
          plainControl,
          with({ hard("./h", "./../../etc/passwd") }),
          {},
          "./h is a hard link to ./../../etc/passwd, outside the device" },
        { "HardLinkAbsolute", Control, plainControl, with({ hard("./h", "/etc/passwd") }), {}, "outside the device" },
        { "HardLinkToAFileOnTheDevice",
          Control,
          plainControl,
          with({ hard("./h", "./usr/lib/libactivator.so") }),
          {},
          "not a file of the package" },

        // What no package brings.
        { "DeviceFile",
          Control,
          plainControl,
          with({ { Kind::other, "./dev-null", {}, 0, false } }),
          {},
          "device file, pipe or socket" },
        { "SetUserId",
          Control,
          plainControl,
          with({ { Kind::file, "./usr/bin/su", {}, 10, true } }),
          {},
          "set-user-ID" },

        // Scripts, one case for each.
        { "Preinst",
          Control,
          scripts("preinst"),
          tweak,
          {},
          "maintainer scripts are not installed on this device (this one has preinst)" },
        { "Postinst", Control, scripts("postinst"), tweak, {}, "(this one has postinst)" },
        { "Prerm", Control, scripts("prerm"), tweak, {}, "(this one has prerm)" },
        { "Postrm", Control, scripts("postrm"), tweak, {}, "(this one has postrm)" },
        { "Config", Control, scripts("config"), tweak, {}, "(this one has config)" },
        { "Triggers", Control, scripts("triggers"), tweak, {}, "(this one has triggers)" },
        { "ScriptAsALink",
          Control,
          { folder("./"), file("./control"), link("./postrm", "/bin/sh") },
          tweak,
          {},
          "(this one has postrm)" },
        { "OddControlMember",
          Control,
          { folder("./"), file("./control"), link("./shlibs", "/etc/shadow") },
          tweak,
          {},
          "not a plain file" },
        { "ControlMemberOut",
          Control,
          { folder("./"), file("./control"), file("./../control") },
          tweak,
          {},
          "its control archive: ./../control has a '..' component" },

        // The device's own packages.
        { "ConflictsOwned",
          controlWith("Conflicts: libactivator"),
          plainControl,
          tweak,
          {},
          "Conflicts names libactivator, which is part of the device" },
        { "ReplacesOwned",
          controlWith("Replaces: libactivator"),
          plainControl,
          with({ file("./usr/lib/libactivator.so") }),
          {},
          "Replaces names libactivator" },
        { "BreaksOwned",
          controlWith("Breaks: other, mobilesubstrate (<< 2)"),
          plainControl,
          tweak,
          {},
          "Breaks names mobilesubstrate" },
        { "ProvidesOwned",
          controlWith("Provides: LibActivator:any (= 9)"),
          plainControl,
          tweak,
          {},
          "Provides names libactivator" },
        { "OwnedAsAnAlternative",
          controlWith("Conflicts: a | mobilesubstrate"),
          plainControl,
          tweak,
          {},
          "Conflicts names mobilesubstrate" },
        { "OwnedOnAContinuationLine",
          controlWith("replaces: a,\n  libactivator"),
          plainControl,
          tweak,
          {},
          "Replaces names libactivator" },
        { "OwnedAfterAnotherWord",
          controlWith("Conflicts: junk mobilesubstrate (>= 1)"),
          plainControl,
          tweak,
          {},
          "Conflicts names mobilesubstrate" },
        { "OwnedInASecondParagraph",
          Control + "\nConflicts: libactivator\n",
          plainControl,
          tweak,
          {},
          "Conflicts names libactivator" },
        { "OwnedName",
          "Package: libactivator\nVersion: 2\nArchitecture: inkwisp-sim\n",
          plainControl,
          tweak,
          {},
          "libactivator is part of the device" },

        // Architecture and the control file itself.
        { "HostArchitecture",
          "Package: a.b\nArchitecture: amd64\n",
          plainControl,
          tweak,
          {},
          "its architecture is amd64; this device takes inkwisp-sim or all" },
        { "PhoneArchitecture",
          "Package: a.b\nArchitecture: iphoneos-arm\n",
          plainControl,
          tweak,
          {},
          "its architecture is iphoneos-arm" },
        { "TwoArchitectures", Control + "Architecture: amd64\n", plainControl, tweak, {}, "its architecture is amd64" },
        { "NoArchitecture", "Package: a.b\nVersion: 1\n", plainControl, tweak, {}, "states no architecture" },
        { "NoPackage", "Version: 1\nArchitecture: all\n", plainControl, tweak, {}, "names no package" },
        { "BadName", "Package: --force-all\nArchitecture: all\n", plainControl, tweak, {}, "is not a package name" },
        { "NotAField",
          "Package: a.b\nArchitecture: all\n# Conflicts: libactivator\n",
          plainControl,
          tweak,
          {},
          "not a field (line 3)" },
        { "LeadingContinuation", " Package: a.b\n", plainControl, tweak, {}, "continuation line" },
        { "ControlTooLong",
          Control + "Description: " + std::string(simdev::PackageMaxControlBytes, 'x') + "\n",
          plainControl,
          tweak,
          {},
          "control file is over 64 KiB" },

        // Limits.
        { "TooManyMembers", Control, plainControl, many, {}, "members; the limit is 10000" },
        { "TooManyBytes", Control, plainControl, bulky, {}, "more than 64 MiB" },
        { "SizesThatWouldOverflow", Control, plainControl, huge, {}, "more than 64 MiB" },
    };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CheckCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.title; }

class PackageCheckTable : public ::testing::TestWithParam<CheckCase> { };

// Runs the check on one row. Besides the reason, it holds a refusal to a form fit for display: a
// single line of bounded length, whatever the package's names contain.
TEST_P(PackageCheckTable, TakesOrRefusesWithOneLineNamingTheReason)
{
    const CheckCase& c = GetParam();
    simdev::PackageContents contents { c.control, c.controlMembers, c.members };
    auto refusal = simdev::packageRefusal(contents, rulesWithLinks(c.rootLinks));
    // For a row that should be taken, the refusal is printed on failure, since it tells which rule
    // was wrongly applied.
    if (c.says.empty()) {
        EXPECT_FALSE(refusal) << *refusal;
        return;
    }
    // Has to stop the test here, as the lines below dereference the refusal.
    ASSERT_TRUE(refusal) << "taken";
    EXPECT_NE(refusal->find(c.says), std::string::npos) << *refusal;
    // The row with a newline in a member's name is the hard one: the name must appear in the
    // message as "./a\nb" with the escape written out.
    EXPECT_EQ(refusal->find('\n'), std::string::npos) << *refusal;
    // Names of more than 4000 bytes occur in the table, so the message can only stay this short if
    // long names are cut to their ends, as in "dddd...dddd".
    EXPECT_LT(refusal->size(), 400u) << *refusal;
}

// The suffix of each test is its title instead of an index, so a row can be picked by name and
// keeps that name when rows are added before it.
INSTANTIATE_TEST_SUITE_P(Cases, PackageCheckTable, ::testing::ValuesIn(checkCases()),
                         [](const auto& info) { return std::string(info.param.title); });

// The device's own packages bear its names; the check takes them when the
// rules own nothing.
TEST(PackageCheck, TheDevicesOwnPackagesMayBearItsNames)
{
    // The same contents are checked twice, and only the rules differ: taken when no package is
    // owned, refused when libactivator is. The first rules also leave isLinkInRoot empty although
    // the library lies in usr/lib, so the check must manage without that callback.
    simdev::PackageContents standIn { "Package: libactivator\nVersion: 1.0+device\nArchitecture: inkwisp-sim\n",
                                      { file("./control") },
                                      { folder("./"), folder("./usr/"), file("./usr/lib/libactivator.so") } };
    simdev::DeviceRules own { .architecture = "inkwisp-sim", .ownedPackages = {}, .isLinkInRoot = {} };
    EXPECT_FALSE(simdev::packageRefusal(standIn, own));
    EXPECT_TRUE(simdev::packageRefusal(standIn, rulesWithLinks({})));
}

// The device's root is asked about each folder a member passes through
// once, however many members pass through it.
TEST(PackageCheck, AsksTheRootOncePerFolder)
{
    // A hundred files share the two folders a and a/b, neither of which is listed as a member.
    std::vector<PackageMember> members = { folder("./") };
    for (int i = 0; i < 100; ++i)
        members.push_back(file("./a/b/f" + std::to_string(i)));
    std::map<std::string, int> asked;
    // The lambda counts calls through a reference to the map, so the map must outlive the rules.
    // Answering false lets the check go on to the last member.
    simdev::DeviceRules rules { .architecture = "inkwisp-sim",
                                .ownedPackages = {},
                                .isLinkInRoot = [&](std::string_view path) {
                                    ++asked[std::string(path)];
                                    return false;
                                } };
    EXPECT_FALSE(simdev::packageRefusal({ Control, { file("./control") }, members }, rules));
    // Comparing the whole map says more than the two counts: the root itself and the files, such
    // as a/b/f0, are not asked about, and paths arrive without "./".
    EXPECT_EQ(asked, (std::map<std::string, int> { { "a", 1 }, { "a/b", 1 } }));
}

TEST(PackageCheck, PackageNames)
{
    // Two characters are the shortest name taken; digits, dots, plus signs and dashes may follow
    // the first letter.
    for (const char* ok : { "ab", "quennick9.inkwisp", "lib+x-1.0" })
        EXPECT_TRUE(simdev::isPackageName(ok)) << ok;
    // A leading dash matters most, since such a name would read as an option on a command line.
    // Capitals are refused in a package's own name, though the ProvidesOwned row shows that
    // LibActivator in a relation still counts as libactivator.
    for (const char* bad : { "", "a", "-a", "--force-all", "A.b", "a b", ".ab", "a_b" })
        EXPECT_FALSE(simdev::isPackageName(bad)) << bad;
}

// What the check reads goes from dpkg-deb to tar through a bounded pipe: a
// stream past the bound ends both at once.
TEST(Pipeline, PassesAStreamAndEndsOneThatNeverStops)
{
    // The backslashes reach the printf program as they are, and it turns them into two newlines,
    // which wc counts. The 8 bytes are far below the bound of 1024, so both programs end by
    // themselves with status 0.
    auto small = simdev::runPipeline({ "printf", "one\\ntwo\\n" }, { "wc", "-l" }, 1024);
    ASSERT_TRUE(succeeded(small));
    EXPECT_FALSE(small->overflowed);
    EXPECT_EQ(small->first.status, 0);
    EXPECT_EQ(small->second.status, 0);
    EXPECT_EQ(small->second.out, "2\n");

    // The bound is 8 MiB and cat would write for ever, so this returns only if the stream is cut
    // off there.
    auto endless = simdev::runPipeline({ "cat", "/dev/zero" }, { "wc", "-c" }, uint64_t(8) << 20);
    ASSERT_TRUE(succeeded(endless));
    EXPECT_TRUE(endless->overflowed);
    // The first program was ended before it was done, so its status cannot be 0.
    EXPECT_NE(endless->first.status, 0);

    // A second that stops reading early does not hang the first.
    auto early = simdev::runPipeline({ "cat", "/dev/zero" }, { "head", "-c", "10" }, uint64_t(1) << 40);
    ASSERT_TRUE(succeeded(early));
    EXPECT_FALSE(early->overflowed);
    EXPECT_EQ(early->second.out.size(), 10u);

    // A program that cannot be started makes the whole call fail, instead of giving a result with
    // a status, and the message must name the program.
    auto missing = simdev::runPipeline({ "no-such-program-here" }, { "wc", "-c" }, 1024);
    EXPECT_FALSE(missing);
    EXPECT_NE(messageOf(missing).find("no-such-program-here"), std::string::npos) << messageOf(missing);
}

} // namespace
