/*
 * Keeps a list of app bundles in step with a folder. Each refresh scans the folder, reads
 * descriptions whose stamp differs from the cached entry, drops entries whose bundle is gone and
 * rebuilds the list from what remains.
 */
#include "AppCatalog.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace simdev {

const std::vector<AppInfo>& AppCatalog::refresh(std::vector<std::string>* refused)
{
    std::set<std::string> seen;
    std::error_code ec;
    // A folder that cannot be opened yields no entries, so the catalog comes out empty.
    for (auto& entry : fs::directory_iterator(folder_, ec)) {
        std::string name = entry.path().filename().string();
        if (name.size() <= 4 || !name.ends_with(".app") || !entry.is_directory(ec))
            continue;
        seen.insert(name);
        std::string bundle = folder_ + "/" + name;
        // Stays all zero when stat fails, so a missing Info.plist is also remembered as a state.
        Stamp stamp;
        struct stat info { };
        if (stat((bundle + "/Info.plist").c_str(), &info) == 0)
            stamp = Stamp { uint64_t(info.st_dev), uint64_t(info.st_ino), uint64_t(info.st_size),
                            int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                            int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec };
        auto known = entries_.find(name);
        if (known != entries_.end() && known->second.stamp == stamp)
            continue;
        CFExpected_np<AppInfo> read = AppInfo::read(bundle);
        ++reads_;
        if (!read && refused)
            refused->push_back(read.error().message);
        // A failed read is stored too, without info, so the same stamp is not read or reported
        // again.
        Entry fresh { stamp, read ? std::optional<AppInfo>(std::move(*read)) : std::nullopt };
        entries_[name] = std::move(fresh);
    }
    std::erase_if(entries_, [&](const auto& item) { return !seen.count(item.first); });

    apps_.clear();
    for (const auto& item : entries_) {
        const auto& info = item.second.info;
        if (info && std::none_of(apps_.begin(), apps_.end(), [&](const AppInfo& a) {
                return a.bundleIdentifier == info->bundleIdentifier;
            }))
            apps_.push_back(*info);
    }
    return apps_;
}

} // namespace simdev
