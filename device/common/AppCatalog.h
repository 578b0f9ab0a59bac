// AppCatalog: what SpringBoard knows of the installed apps, the bundles in
// one Applications folder. Each bundle's Info.plist is read when it is
// first seen and again only when it changes (another file, size or time),
// and what the device needs of it is kept, so a large or hostile
// description costs its reading once, not on every launch and URL open.
//
// Invariants: the apps are in order of their folders' names, one per bundle
// identifier (the first folder wins); a description that cannot be read is
// reported once per change and otherwise left alone.
#pragma once

#include "AppInfo.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace simdev {

class AppCatalog {
public:
    explicit AppCatalog(std::string applicationsFolder) : folder_(std::move(applicationsFolder)) { }

    // Looks at the folder again and gives the installed apps. What could
    // not be read since the last look, one line per bundle, goes to
    // `refused` when given.
    const std::vector<AppInfo>& refresh(std::vector<std::string>* refused = nullptr);
    // How many descriptions were read in all.
    size_t descriptionReads() const { return reads_; }

private:
    // Identifies one version of a bundle's Info.plist.
    struct Stamp {
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modified = 0, changed = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Entry {
        Stamp stamp;
        std::optional<AppInfo> info;
    };

    std::string folder_;
    std::map<std::string, Entry> entries_;
    std::vector<AppInfo> apps_;
    size_t reads_ = 0;
};

} // namespace simdev
