// StagedPackage: .deb files built in a test, as an attacker would build
// them, and the state a refused one must leave alone. A package is staged
// in a folder (DEBIAN/ and its files, links and pipes) and built with
// dpkg-deb, or, for members dpkg-deb will not write (names with "..",
// absolute names, links renamed on the way), assembled by hand: tar writes
// the two archives with --transform, and ar puts them in a .deb.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>

namespace e2e {

class StagedPackage {
public:
    // Stages `name` in `folder`/stage-NAME with `control` as its control
    // file.
    StagedPackage(const std::string& folder, const std::string& name, const std::string& control);

    StagedPackage& file(const std::string& path, const std::string& bytes, mode_t mode = 0644);
    // A file of `size` zero bytes that takes no room on disk.
    StagedPackage& sparseFile(const std::string& path, off_t size);
    StagedPackage& folder(const std::string& path);
    StagedPackage& symlink(const std::string& path, const std::string& target);
    StagedPackage& hardLink(const std::string& path, const std::string& existing);
    StagedPackage& fifo(const std::string& path);
    // A maintainer script (DEBIAN/NAME, executable).
    StagedPackage& script(const std::string& name, const std::string& text);

    // dpkg-deb --build, zstd-compressed; the .deb's path.
    std::string build() const;
    // The .deb assembled from tar archives and ar, the data archive's
    // names rewritten by `transform` (tar's --transform expression,
    // applied with --absolute-names, so "/" and ".." stay as written).
    std::string assemble(const std::string& transform) const;

    const std::string& stage() const { return stage_; }

private:
    std::string folder_;
    std::string name_;
    std::string stage_;
};

// A control file of the device's architecture, with `extra` lines (each
// ending in a newline) after the usual fields.
std::string controlFor(const std::string& name, const std::string& extra = {},
                       const std::string& architecture = "inkwisp-sim");

// Everything below `path`, not following links: each path's kind and
// bytes (a file's content, a link's target). Equal snapshots mean nothing
// there was made, changed or removed.
std::map<std::string, std::string> treeSnapshot(const std::string& path);

// "./" and enough ".." to climb from any folder to "/", then `absolute`
// without its leading slash: a member name that lands on `absolute`.
std::string climbingTo(const std::string& absolute);

} // namespace e2e
