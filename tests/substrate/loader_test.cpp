// The plug-in loader over a device folder built per test: which plug-ins
// load, in what order, and how missing, corrupt and broken ones are handled.
#include "TempFolder.h"

#include <substrate/SubstrateHost_np.h>

#include <Foundation/NSLog.h>
#include <objc/runtime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using substrate::ProcessDescription;

// Builds a filter with one list holding one string. `key` names the list, so the tests below also
// use it for "Classes" and "Executables". Both arguments are pasted into the XML unescaped and
// must not contain characters such as < or &.
std::string bundlesFilter(const std::string& key, const std::string& value)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Filter</key><dict><key>" + key
        + "</key><array><string>" + value + "</string></array></dict></dict></plist>\n";
}

// Matches the fixture's process, which lists com.apple.UIKit among its bundles. A plug-in
// installed with it that still does not load was stopped by something other than its filter.
const std::string uikitFilter = bundlesFilter("Bundles", "com.apple.UIKit");

class Loader : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so nothing is installed under a
        // path built from an empty root.
        ASSERT_FALSE(temp.path().empty());
        root = temp.path();
        folder = substrate::dynamicLibrariesFolder(root);
        fs::create_directories(folder);
        process = { root, "MobileNotes", { "com.apple.mobilenotes", "com.apple.UIKit" } };
        NSLogStartCapture_np();
        // Several tests compare the whole log with an exact list, so lines captured earlier have
        // to be gone before the loader runs.
        NSLogClearCapture_np();
    }

    // Puts a copy of `library` in the folder as NAME.so (or NAME`suffix`),
    // with `filter` as NAME.plist unless it is null.
    void install(const std::string& name, const char* library, const std::string* filter,
                 const std::string& suffix = ".so")
    {
        // Each plug-in is a real copy, because the dynamic linker treats two links to one file as
        // the same library and would run its constructor only once. copy_file throws when the
        // target exists, so a test can use each name and suffix pair only once.
        fs::copy_file(library, folder + "/" + name + suffix);
        if (filter)
            writeFile(name + ".plist", *filter);
    }

    void writeFile(const std::string& file, const std::string& bytes)
    {
        std::ofstream out(folder + "/" + file, std::ios::binary);
        out << bytes;
    }

    static std::vector<std::string> logged() { return NSLogCapturedTexts_np(); }

    static bool loggedLineStartingWith(const std::string& prefix)
    {
        auto lines = logged();
        // Searching backwards from position 0 can only match at the very start, which makes this a
        // starts-with test.
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }

    TempFolder temp { "substrate-loader" };
    std::string root;
    std::string folder;
    ProcessDescription process;
};

TEST_F(Loader, LoadsMatchingPluginsInByteOrderRunningEachInitialiserAsItLoads)
{
    const std::string springBoardOnly = bundlesFilter("Bundles", "com.apple.springboard");
    // The install order differs from the expected one, so creation order cannot pass for sorting.
    // In byte order "Alpha" comes first, since 'A' is 0x41 and 'a' is 0x61, and "alpha" precedes
    // "alpha2" as its prefix.
    for (const char* name : { "beta", "alpha2", "Alpha", "alpha" })
        install(name, MARKER_PLUGIN, &uikitFilter);
    // The process has no com.apple.springboard bundle. A filter that simply does not match is no
    // error, so no log line is expected for it.
    install("elsewhere", MARKER_PLUGIN, &springBoardOnly);
    // Neither of these is a plug-in.
    install(".hidden", MARKER_PLUGIN, &uikitFilter);
    writeFile("notes.txt", "not a plug-in");

    EXPECT_EQ(substrate::loadPlugins(process), (std::vector<std::string> { "Alpha", "alpha", "alpha2", "beta" }));
    // The lines alternate because a plug-in's constructor runs inside its own load, before the
    // loader reports it and goes on to the next.
    EXPECT_EQ(logged(),
              (std::vector<std::string> {
                  "marker plug-in initialised: Alpha.so",
                  "substrate: loaded Alpha",
                  "marker plug-in initialised: alpha.so",
                  "substrate: loaded alpha",
                  "marker plug-in initialised: alpha2.so",
                  "substrate: loaded alpha2",
                  "marker plug-in initialised: beta.so",
                  "substrate: loaded beta",
              }));
}

TEST_F(Loader, APhonesDylibNameLoadsAndWinsOverAnSoBesideIt)
{
    install("phone", MARKER_PLUGIN, &uikitFilter, ".dylib");
    install("both", MARKER_PLUGIN, &uikitFilter, ".dylib");
    // No filter is passed because a plist is named without the library suffix: the both.plist
    // written above already serves this copy.
    install("both", MARKER_PLUGIN, nullptr, ".so");
    install("local", MARKER_PLUGIN, &uikitFilter);

    EXPECT_EQ(substrate::loadPlugins(process), (std::vector<std::string> { "both", "local", "phone" }));
    // The returned names carry no suffix, so only the marker's own line shows that both.dylib was
    // the file that ran.
    EXPECT_EQ(logged(),
              (std::vector<std::string> {
                  "marker plug-in initialised: both.dylib",
                  "substrate: loaded both",
                  "marker plug-in initialised: local.so",
                  "substrate: loaded local",
                  "marker plug-in initialised: phone.dylib",
                  "substrate: loaded phone",
              }));
}

TEST_F(Loader, ExecutableAndClassFiltersSeeTheProcessAsItIsWhenEachPluginLoads)
{
    // Each marker registers SubstrateTestMarker_<name>; names are unique per
    // run so a repeated test does not see a class from before.
    static int run = 0;
    const std::string provider = "provider" + std::to_string(++run);
    // Must agree with the name MarkerPlugin.cpp builds by dropping the extension: provider1.so
    // registers SubstrateTestMarker_provider1.
    const std::string providerClass = "SubstrateTestMarker_" + provider;
    const std::string needsProvider = bundlesFilter("Classes", providerClass);
    // "a_before_provider1" sorts ahead of "provider1", so its filter is checked while the class
    // does not exist yet and it stays out. "provider1_after" sorts behind and finds the class.
    install("a_before_" + provider, MARKER_PLUGIN, &needsProvider);
    install(provider, MARKER_PLUGIN, &uikitFilter);
    install(provider + "_after", MARKER_PLUGIN, &needsProvider);
    const std::string notesOnly = bundlesFilter("Executables", "MobileNotes");
    install(provider + "_notes", MARKER_PLUGIN, &notesOnly);

    EXPECT_EQ(substrate::loadPlugins(process),
              (std::vector<std::string> { provider, provider + "_after", provider + "_notes" }));
    EXPECT_NE(objc_getClass(providerClass.c_str()), nullptr);
}

TEST_F(Loader, APluginWithoutAReadableFilterIsNotLoadedAndLogged)
{
    // The first 40 characters are the 38 of the XML declaration, a newline and a single '<', so
    // the document breaks off before any element.
    const std::string corrupt = uikitFilter.substr(0, 40);
    install("nofilter", MARKER_PLUGIN, nullptr);
    install("corrupt", MARKER_PLUGIN, &corrupt);
    install("directory", MARKER_PLUGIN, nullptr);
    // A folder takes the place of the plist: the path exists but cannot be read as a file.
    fs::create_directory(folder + "/directory.plist");
    install("good", MARKER_PLUGIN, &uikitFilter);

    EXPECT_EQ(substrate::loadPlugins(process), std::vector<std::string> { "good" });
    auto lines = logged();
    // Three refusals plus two lines for "good": its marker's and the loader's.
    ASSERT_EQ(lines.size(), 5u);
    for (const std::string name : { "corrupt", "directory", "nofilter" }) {
        const std::string prefix = "substrate: " + name + " not loaded: filter " + name + ".plist: ";
        // Exactly one line per refused plug-in. The prefix stops before the reason, so the wording
        // of the reason is left open.
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }), 1)
            << name;
    }
    EXPECT_TRUE(loggedLineStartingWith("substrate: loaded good"));
}

TEST_F(Loader, APluginThatFailsToLoadIsLoggedWithTheReasonAndSkipped)
{
    // "broken" sorts before "working", so its failure is the first log line, and the load that
    // follows shows that the loader carries on.
    install("broken", NEEDS_MISSING_PLUGIN, &uikitFilter);
    install("working", MARKER_PLUGIN, &uikitFilter);

    EXPECT_EQ(substrate::loadPlugins(process), std::vector<std::string> { "working" });
    auto lines = logged();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("substrate: broken failed to load: ", 0), 0u) << lines[0];
    // The dynamic linker's own message has to reach the log, since it names the library that was
    // not found.
    EXPECT_NE(lines[0].find("libsubstrate_test_needed.so"), std::string::npos) << lines[0];
    EXPECT_TRUE(loggedLineStartingWith("substrate: loaded working"));
}

TEST_F(Loader, ADeviceWithoutThePluginFolderLoadsNothingQuietly)
{
    // SetUp did create the folder under `root`; only the root given to the loader changes.
    process.deviceRoot = root + "/no-such-device";
    EXPECT_TRUE(substrate::loadPlugins(process).empty());
    EXPECT_TRUE(logged().empty());
}

} // namespace
