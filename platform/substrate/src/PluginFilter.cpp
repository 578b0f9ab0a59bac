// Reading and matching a plug-in's filter.
#include <substrate/PluginFilter.h>

#include <objc/runtime.h>
#include <plist/plist.h>

#include <algorithm>
#include <memory>

namespace substrate {

namespace {

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Reads one optional list of the filter. False when the key holds something
// other than an array.
bool readList(plist_t filter, const char* key, std::optional<std::vector<std::string>>& out, std::string* error)
{
    plist_t node = plist_dict_get_item(filter, key);
    if (node == nullptr)
        return true;
    if (plist_get_node_type(node) != PLIST_ARRAY) {
        if (error)
            *error = std::string(key) + " is not an array";
        return false;
    }
    std::vector<std::string> entries;
    const uint32_t count = plist_array_get_size(node);
    for (uint32_t i = 0; i < count; ++i) {
        plist_t item = plist_array_get_item(node, i);
        if (plist_get_node_type(item) != PLIST_STRING)
            continue;
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(item, &length);
        if (text)
            entries.emplace_back(text, length);
    }
    out = std::move(entries);
    return true;
}

bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

std::optional<PluginFilter> PluginFilter::parse(std::string_view plistBytes, std::string* error)
{
    if (plistBytes.empty() || plistBytes.size() > kMaxPlistBytes) {
        if (error)
            *error = plistBytes.empty() ? "empty file" : "larger than " + std::to_string(kMaxPlistBytes) + " bytes";
        return std::nullopt;
    }
    plist_t rootNode = nullptr;
    plist_from_memory(plistBytes.data(), static_cast<uint32_t>(plistBytes.size()), &rootNode);
    PlistPtr root(rootNode);
    if (rootNode == nullptr) {
        if (error)
            *error = "not a property list";
        return std::nullopt;
    }
    if (plist_get_node_type(rootNode) != PLIST_DICT) {
        if (error)
            *error = "top level is not a dictionary";
        return std::nullopt;
    }
    plist_t filter = plist_dict_get_item(rootNode, "Filter");
    if (filter == nullptr || plist_get_node_type(filter) != PLIST_DICT) {
        if (error)
            *error = filter == nullptr ? "no Filter" : "Filter is not a dictionary";
        return std::nullopt;
    }

    PluginFilter result;
    if (!readList(filter, "Bundles", result.bundles, error) ||
        !readList(filter, "Executables", result.executables, error) ||
        !readList(filter, "Classes", result.classes, error))
        return std::nullopt;
    if (plist_t mode = plist_dict_get_item(filter, "Mode")) {
        if (plist_get_node_type(mode) != PLIST_STRING) {
            if (error)
                *error = "Mode is not a string";
            return std::nullopt;
        }
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(mode, &length);
        result.anyMode = text && std::string_view(text, length) == "Any";
    }
    return result;
}

bool PluginFilter::matches(const ProcessDescription& process) const
{
    // One entry per list present: whether that list has a hit.
    std::vector<bool> hits;
    if (bundles) {
        bool hit = false;
        for (const auto& identifier : process.loadedBundleIdentifiers)
            hit = hit || contains(*bundles, identifier);
        hits.push_back(hit);
    }
    if (executables)
        hits.push_back(contains(*executables, process.executableName));
    if (classes) {
        bool hit = false;
        // A name with a NUL byte in it names no class (and must not match
        // the class named by its first part).
        for (const auto& name : *classes)
            hit = hit || (name.find('\0') == std::string::npos && objc_getClass(name.c_str()) != nullptr);
        hits.push_back(hit);
    }
    if (hits.empty())
        return false;
    if (anyMode)
        return std::find(hits.begin(), hits.end(), true) != hits.end();
    return std::find(hits.begin(), hits.end(), false) == hits.end();
}

} // namespace substrate
