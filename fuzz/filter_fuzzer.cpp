// A plug-in's filter property list, as the loader reads it from
// DynamicLibraries, then matched against a process.
#include "FuzzSupport.h"

#include <Foundation/Foundation.h>
#include <substrate/PluginFilter.h>

#include <string>

// Parses the input as a filter and ends at a refusal once its reason proves to be one non-empty
// line. An accepted filter must be within the size limit and is matched against a full and an
// empty process; the match results are dropped, so matching is exercised but not judged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AutoreleaseScope scope;
    auto filter = substrate::PluginFilter::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!filter) {
        const std::string& reason = filter.error().message;
        FUZZ_CHECK(!reason.empty(), "a refused filter gave no reason");
        FUZZ_CHECK(reason.find('\n') == std::string::npos, "a refusal's reason is more than one line");
        return 0;
    }
    FUZZ_CHECK(size <= substrate::PluginFilter::kMaxPlistBytes, "a filter over the size limit was read");
    substrate::ProcessDescription process;
    process.executableName = "SpringBoard";
    process.loadedBundleIdentifiers = { "com.apple.springboard", "com.apple.UIKit" };
    (void)filter->matches(process);
    // With no name and no bundles, matching has nothing to compare against.
    process.executableName = "";
    process.loadedBundleIdentifiers = {};
    (void)filter->matches(process);
    return 0;
}
