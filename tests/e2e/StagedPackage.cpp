/*
 * Lays out a package's tree in a stage folder, packs it into a .deb, and offers helpers that write
 * a control text, record a folder's contents and spell a climbing name. The constructor makes the
 * stage first, then the chained calls add entries below it in the order they must exist, and build
 * or assemble reads the finished tree. Both write the same .deb path in folder_. A step that fails
 * marks the test as failed but does not stop it, so the chain and the packing still run.
 */
#include "StagedPackage.h"

#include "DeviceFixture.h"
#include "Files.h"

#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace e2e {

namespace fs = std::filesystem;

namespace {

void made(const std::string& what, bool ok, const std::string& why = {})
{
    EXPECT_TRUE(ok) << "cannot stage " << what << (why.empty() ? "" : ": " + why);
}

// The error is read only when there is one, since an expected that holds a value has no error to
// ask for.
void made(const std::string& what, const CFExpected_np<>& done)
{
    made(what, done.has_value(), done ? std::string() : done.error().message);
}

// Takes the full path below the stage, not the name inside the package, and makes the folders
// above its last part.
void parentOf(const std::string& path) { made(path, simdev::makeFolders(fs::path(path).parent_path().string())); }

void ran(const std::vector<std::string>& words)
{
    Result r = runProgram(words);
    EXPECT_EQ(r.status, 0) << words[0] << ": " << r.err;
}

} // namespace

StagedPackage::StagedPackage(const std::string& folder, const std::string& name, const std::string& control)
    : folder_ { folder },
      name_ { name },
      stage_ { folder + "/stage-" + name }
{
    made(stage_, simdev::makeFolders(stage_ + "/DEBIAN"));
    made("the control file", simdev::writeFileAtomically(stage_ + "/DEBIAN/control", control));
}

StagedPackage& StagedPackage::file(const std::string& path, const std::string& bytes, mode_t mode)
{
    // Unsynced: a staged file lives for one test.
    std::string target = stage_ + "/" + path;
    parentOf(target);
    // Truncating lets a second call for the same path replace the first one's bytes.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    // The stream is tested after close, because buffered bytes may fail to reach the disk only
    // then. The chmod sets the exact mode, which the umask would have narrowed at creation.
    made(path, out.good() && chmod(target.c_str(), mode) == 0);
    return *this;
}

StagedPackage& StagedPackage::sparseFile(const std::string& path, off_t size)
{
    std::string target = stage_ + "/" + path;
    parentOf(target);
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Growing an empty file leaves a hole that reads as zeros, so a huge size costs no writing.
    made(path, fd >= 0 && ftruncate(fd, size) == 0);
    if (fd >= 0)
        close(fd);
    return *this;
}

StagedPackage& StagedPackage::folder(const std::string& path)
{
    made(path, simdev::makeFolders(stage_ + "/" + path));
    return *this;
}

StagedPackage& StagedPackage::symlink(const std::string& path, const std::string& target)
{
    parentOf(stage_ + "/" + path);
    // The target is stored as text and never looked up, so it may be absolute, climb out of the
    // stage or name nothing. The leading colons reach the system call, which this method's own
    // name hides.
    made(path, ::symlink(target.c_str(), (stage_ + "/" + path).c_str()) == 0);
    return *this;
}

StagedPackage& StagedPackage::hardLink(const std::string& path, const std::string& existing)
{
    parentOf(stage_ + "/" + path);
    // The existing path is also relative to the stage and must have been staged earlier, since a
    // hard link needs a file to share.
    made(path, ::link((stage_ + "/" + existing).c_str(), (stage_ + "/" + path).c_str()) == 0);
    return *this;
}

StagedPackage& StagedPackage::fifo(const std::string& path)
{
    parentOf(stage_ + "/" + path);
    made(path, mkfifo((stage_ + "/" + path).c_str(), 0644) == 0);
    return *this;
}

StagedPackage& StagedPackage::script(const std::string& name, const std::string& text)
{
    return file("DEBIAN/" + name, text, 0755);
}

std::string StagedPackage::build() const
{
    // Folders as a packager ships them, whatever this user's umask made.
    chmod(stage_.c_str(), 0755);
    // is_directory follows links, so the second test keeps the chmod off a folder that a staged
    // link points to, perhaps outside the stage.
    for (auto& entry : fs::recursive_directory_iterator(stage_))
        if (entry.is_directory() && !entry.is_symlink())
            chmod(entry.path().c_str(), 0755);
    std::string deb = folder_ + "/" + name_ + ".deb";
    ran({ "dpkg-deb", "--root-owner-group", "-Zzstd", "-z1", "--build", stage_, deb });
    return deb;
}

std::string StagedPackage::assemble(const std::string& transform) const
{
    chmod(stage_.c_str(), 0755);
    std::string parts = folder_ + "/parts-" + name_;
    made(parts, simdev::makeFolders(parts));
    made("debian-binary", simdev::writeFileAtomically(parts + "/debian-binary", "2.0\n"));
    const std::vector<std::string> owner = { "--owner=0", "--group=0", "--numeric-owner", "--format=gnu" };
    std::vector<std::string> control
        = { "tar", "--create", "--gzip", "--file=" + parts + "/control.tar.gz", "--directory=" + stage_ + "/DEBIAN" };
    control.insert(control.end(), owner.begin(), owner.end());
    // Archiving "." gives names that start with "./", which is also why the data archive's exclude
    // is written ./DEBIAN.
    control.push_back(".");
    ran(control);
    // The expression sees the "./" names: with s|^\./a$|/b| the staged file a is stored as /b.
    std::vector<std::string> data = { "tar",
                                      "--create",
                                      "--gzip",
                                      "--file=" + parts + "/data.tar.gz",
                                      "--directory=" + stage_,
                                      "--absolute-names",
                                      "--exclude=./DEBIAN",
                                      "--transform=" + transform };
    data.insert(data.end(), owner.begin(), owner.end());
    data.push_back(".");
    ran(data);
    // ar keeps the members in this order, the order dpkg requires.
    std::string deb = folder_ + "/" + name_ + ".deb";
    ran({ "ar", "rc", deb, parts + "/debian-binary", parts + "/control.tar.gz", parts + "/data.tar.gz" });
    return deb;
}

// Extra text follows the description, so a line in it that starts with a space would continue the
// description instead of opening a field.
std::string controlFor(const std::string& name, const std::string& extra, const std::string& architecture)
{
    return "Package: " + name + "\nVersion: 1.0\nArchitecture: " + architecture
        + "\nMaintainer: Attacker <attacker@example.com>\nDescription: a hostile package\n" + extra;
}

// Keys are full paths and path itself has no entry, so only snapshots of the same folder compare
// equal. Modes, owners and times are not recorded.
std::map<std::string, std::string> treeSnapshot(const std::string& path)
{
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string at = it->path().string();
        fs::file_status status = it->symlink_status(ec);
        // Links are tested first and their target is kept as text, so a link to a folder is not
        // taken for the folder.
        if (fs::is_symlink(status))
            tree[at] = "link " + fs::read_symlink(at, ec).string();
        else if (fs::is_directory(status))
            tree[at] = "folder";
        else if (fs::is_regular_file(status))
            tree[at] = "file " + simdev::readFile(at).value_or("(unreadable)");
        else
            tree[at] = "other";
    }
    // A folder that does not exist fails here too, and the map comes back empty.
    EXPECT_FALSE(ec) << path << ": " << ec.message();
    return tree;
}

std::string climbingTo(const std::string& absolute)
{
    std::string name = "./";
    // Going up from "/" stays at "/", so surplus steps do no harm: /etc/x becomes "./", 64 times
    // "../", then etc/x. The path must hold something besides slashes, or substr throws.
    for (int i = 0; i < 64; ++i)
        name += "../";
    return name + absolute.substr(absolute.find_first_not_of('/'));
}

} // namespace e2e
