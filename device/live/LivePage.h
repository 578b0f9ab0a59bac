// LivePage: the live page's files, built into the command from
// device/live/page/ as they are.
#pragma once

#include <string_view>
#include <vector>

namespace simdev {

struct LivePageFile {
    // "/index.html", "/live.js", ...
    std::string_view path;
    std::string_view bytes;
};

const std::vector<LivePageFile>& livePageFiles();

} // namespace simdev
