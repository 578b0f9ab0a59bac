// Finding, filtering and opening the plug-ins of a device.
#include <substrate/PluginFilter.h>
#include <substrate/SubstrateHost_np.h>

#include <CoreFoundation/CFFile_np.h>
#include <Foundation/NSLog.h>

#include <dlfcn.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>

namespace substrate {

namespace {

// A phone's plug-ins are NAME.dylib; this machine's own builds are NAME.so.
// When both are there the phone's name is the one loaded.
constexpr std::string_view kLibrarySuffixes[] = { ".dylib", ".so" };
constexpr std::string_view kFilterSuffix = ".plist";

// NAME when `file` is NAME.dylib or NAME.so with a NAME that does not start
// with '.'; empty otherwise.
std::string pluginName(const std::string& file)
{
    for (std::string_view suffix : kLibrarySuffixes)
        if (file.size() > suffix.size() && file.ends_with(suffix) && file.front() != '.')
            return file.substr(0, file.size() - suffix.size());
    return {};
}

// The plug-ins in `folder` by NAME, in byte-wise order (std::string
// compares as unsigned bytes), each with its library file.
std::map<std::string, std::string> plugins(const std::string& folder)
{
    std::map<std::string, std::string> found;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return found;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string file = it->path().filename().string();
        std::string name = pluginName(file);
        if (name.empty())
            continue;
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        const std::string library = folder + "/" + file;
        auto [entry, added] = found.try_emplace(std::move(name), library);
        if (!added && file.ends_with(kLibrarySuffixes[0]))
            entry->second = library;
    }
    return found;
}

// The whole file through the one bounded reader, or why not ("missing" for
// a file that is not there): a file over the filter size limit is refused
// on its size, before anything is read.
CFExpected_np<std::string> readSmallFile(const std::string& path)
{
    CFExpected_np<std::vector<uint8_t>> read = CFFileReadPath_np(path, PluginFilter::kMaxPlistBytes);
    if (!read)
        return CFFailure_np(read.error().noSuchFile() ? CFError_np::system(ENOENT, "missing") : read.error());
    return std::string(read->begin(), read->end());
}

} // namespace

std::string dynamicLibrariesFolder(const std::string& deviceRoot)
{
    std::string root = deviceRoot;
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root + "/Library/MobileSubstrate/DynamicLibraries";
}

std::vector<std::string> loadPlugins(const ProcessDescription& process)
{
    const std::string folder = dynamicLibrariesFolder(process.deviceRoot);
    std::vector<std::string> loaded;
    for (const auto& [name, library] : plugins(folder)) {
        const std::string filterFile = name + std::string(kFilterSuffix);
        CFExpected_np<std::string> bytes = readSmallFile(folder + "/" + filterFile);
        CFExpected_np<PluginFilter> filter = bytes ? PluginFilter::parse(*bytes) : CFFailure_np(bytes.error());
        if (!filter) {
            NSLogText_np("substrate: " + name + " not loaded: filter " + filterFile + ": " + filter.error().message);
            continue;
        }
        if (!filter->matches(process))
            continue;

        if (dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
            const char* reason = dlerror();
            NSLogText_np("substrate: " + name + " failed to load: " + (reason ? reason : "unknown error"));
            continue;
        }
        NSLogText_np("substrate: loaded " + name);
        loaded.push_back(name);
    }
    return loaded;
}

} // namespace substrate
