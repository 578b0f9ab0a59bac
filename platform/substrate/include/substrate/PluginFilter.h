// A plug-in's filter: which processes the plug-in is loaded into.
#pragma once

#include <CoreFoundation/CFError_np.h>
#include <substrate/SubstrateHost_np.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace substrate {

// The `Filter` dictionary of a plug-in's property list (XML or binary):
//
//     { Filter = { Bundles = ("com.apple.UIKit"); Executables = (...);
//                  Classes = (...); Mode = "Any"; }; }
//
// Each list is optional; a present list is an array of strings. `Bundles`
// hits when one entry equals one of the process's loaded bundle identifiers,
// `Executables` when one equals its executable name, `Classes` when
// objc_getClass finds a class of one entry's name (all comparisons exact).
// With Mode "Any" one hit in any list suffices; with any other or no Mode
// every list present needs a hit. A filter with no list at all, or a list
// with no entries, selects nothing: a plug-in loads only where it asks to.
//
// Invariant: a parsed filter came from a dictionary whose lists were all
// arrays; non-string entries inside a list are dropped.
struct PluginFilter {
    std::optional<std::vector<std::string>> bundles;
    std::optional<std::vector<std::string>> executables;
    std::optional<std::vector<std::string>> classes;
    bool anyMode = false;

    // Largest property list read, in bytes; filters are a few hundred.
    static constexpr size_t kMaxPlistBytes = 64 * 1024;

    // Parses a whole property list with Foundation's reader. An error with a
    // short reason when the bytes are empty, larger than the limit or
    // not a property list that reader accepts (it refuses deep nesting and
    // binary lists whose shared references would expand without bound), the
    // top level is not a dictionary, there is no `Filter` dictionary, a list
    // is not an array or `Mode` is not a string.
    static CFExpected_np<PluginFilter> parse(std::string_view plistBytes);

    bool matches(const ProcessDescription& process) const;
};

} // namespace substrate
