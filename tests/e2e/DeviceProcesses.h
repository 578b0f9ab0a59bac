// The processes of a running device, asked of SpringBoard over its control
// socket ("ping" gives its own pid, "running" every app's), and what the
// kernel says each one holds: resident memory and open descriptors.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <sys/types.h>

namespace e2e {

// SpringBoard under the name "SpringBoard", then every running app by its
// bundle identifier; empty when SpringBoard does not answer.
std::map<std::string, pid_t> deviceProcesses(const std::string& root);

struct ProcessUse {
    long rssKiB = 0;
    long descriptors = 0;
};
// nullopt when the process is gone.
std::optional<ProcessUse> processUse(pid_t pid);

} // namespace e2e
