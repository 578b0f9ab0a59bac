// Reading and matching a plug-in's filter.
#include <substrate/PluginFilter.h>

#include <Foundation/NSArray.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSPropertyList.h>
#include <Foundation/NSString.h>
#include <objc/runtime.h>

#include <algorithm>

namespace substrate {

namespace {

bool isKind(id object, Class cls)
{
    return object != nullptr && reinterpret_cast<NSObject*>(object)->isKindOfClass(cls);
}

// Reads one optional list of the filter. An error when the key holds
// something other than an array.
CFExpected_np<> readList(NSDictionary* filter, const char* key, std::optional<std::vector<std::string>>& out)
{
    id node = filter->objectForKey(NSSTR(key));
    if (node == nullptr)
        return {};
    if (!isKind(node, NSArray::class_()))
        return CFFailure_np(std::string(key) + " is not an array");
    std::vector<std::string> entries;
    for (id item : *reinterpret_cast<NSArray*>(node)) {
        if (isKind(item, NSString::class_()))
            entries.push_back(reinterpret_cast<NSString*>(item)->str());
    }
    out = std::move(entries);
    return {};
}

bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

CFExpected_np<PluginFilter> PluginFilter::parse(std::string_view plistBytes)
{
    if (plistBytes.empty())
        return CFFailure_np("empty file");
    if (plistBytes.size() > kMaxPlistBytes)
        return CFFailure_np("larger than " + std::to_string(kMaxPlistBytes) + " bytes");
    // Foundation's reader refuses the shapes the underlying library cannot
    // take safely (deep nesting, binary lists whose shared references would
    // expand without bound), which a filter file from a package must not be
    // able to use against every process on the device.
    AutoreleaseScope scope;
    CFExpected_np<id> root = NSPropertyListFromData_np(plistBytes.data(), plistBytes.size());
    if (!root)
        return CFFailure_np(root.error());
    if (!isKind(*root, NSDictionary::class_()))
        return CFFailure_np("top level is not a dictionary");
    id filterNode = reinterpret_cast<NSDictionary*>(*root)->objectForKey(NSSTR("Filter"));
    if (!isKind(filterNode, NSDictionary::class_()))
        return CFFailure_np(filterNode == nullptr ? "no Filter" : "Filter is not a dictionary");
    auto* filter = reinterpret_cast<NSDictionary*>(filterNode);

    PluginFilter result;
    for (auto [key, list] :
         { std::pair { "Bundles", &result.bundles }, std::pair { "Executables", &result.executables },
           std::pair { "Classes", &result.classes } }) {
        if (CFExpected_np<> read = readList(filter, key, *list); !read)
            return CFFailure_np(read.error());
    }
    if (id mode = filter->objectForKey(NSSTR("Mode"))) {
        if (!isKind(mode, NSString::class_()))
            return CFFailure_np("Mode is not a string");
        result.anyMode = reinterpret_cast<NSString*>(mode)->str() == "Any";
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
