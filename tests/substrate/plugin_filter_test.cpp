// Filter property lists against process descriptions, and the plists that
// are refused.
#include <substrate/PluginFilter.h>

#include <objc/NSObject.h>
#include <plist/plist.h>

#include <gtest/gtest.h>

#include "HostilePropertyLists.h"

#include <fstream>
#include <sstream>

namespace {

using substrate::PluginFilter;
using substrate::ProcessDescription;

// The body goes in unescaped, which lets the tests below put in elements of the wrong type.
std::string plistDocument(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// A whole filter plist whose Filter dictionary holds `entries`.
std::string filterPlist(const std::string& entries)
{
    return plistDocument("<dict><key>Filter</key><dict>" + entries + "</dict></dict>");
}

// Returns a key and its array without a surrounding dictionary, so results can be joined with each
// other and with mode() inside one Filter. No values gives an empty array, which is not the same
// case as a missing list.
std::string list(const std::string& key, std::initializer_list<const char*> values)
{
    std::string xml = "<key>" + key + "</key><array>";
    for (const char* v : values)
        xml += std::string("<string>") + v + "</string>";
    return xml + "</array>";
}

std::string mode(const char* value) { return std::string("<key>Mode</key><string>") + value + "</string>"; }

// Both apps have com.apple.UIKit and the daemon has no bundles at all, so a UIKit filter separates
// apps from daemons, while the first bundle and the executable name tell the apps apart.
const ProcessDescription springBoard { "", "SpringBoard", { "com.apple.springboard", "com.apple.UIKit" } };
const ProcessDescription notesApp { "", "MobileNotes", { "com.apple.mobilenotes", "com.apple.UIKit" } };
const ProcessDescription daemon { "", "backboardd", {} };

// A class that exists in this process, for the Classes list.
const char* existingClass()
{
    // The static initialiser registers the class on the first call only. The runtime refuses a
    // second class of the same name, so running it again, as in a repeated test, would pass nil to
    // objc_registerClassPair.
    static const char* name = [] {
        Class cls = objc_allocateClassPair(NSObject::class_(), "FilterTestPresentClass", 0);
        objc_registerClassPair(cls);
        return "FilterTestPresentClass";
    }();
    return name;
}

TEST(PluginFilter, MatchesProcessesAsItsListsAndModeSay)
{
    struct Case {
        const char* what;
        std::string plist;
        // Expected answers for the three descriptions above, in the order they are declared.
        bool springBoard, notes, daemon;
    };
    // Without a Mode each list present must hit: UIKit with SpringBoard leaves only the home
    // screen, as the notes app has another executable. With "Any" one hit is enough: UIKit takes
    // both apps and backboardd the daemon, so all three match. Class lists look at the running
    // process and not at the description, so a present class matches all three.
    const Case cases[] = {
        { "bundle of one process", filterPlist(list("Bundles", { "com.apple.springboard" })), true, false, false },
        { "framework bundle", filterPlist(list("Bundles", { "com.apple.UIKit" })), true, true, false },
        { "executable", filterPlist(list("Executables", { "backboardd" })), false, false, true },
        { "present class", filterPlist(list("Classes", { "NoSuchClassHere", existingClass() })), true, true, true },
        { "absent class", filterPlist(list("Classes", { "NoSuchClassHere" })), false, false, false },
        { "all lists must hit",
          filterPlist(list("Bundles", { "com.apple.UIKit" }) + list("Executables", { "SpringBoard" })), true, false,
          false },
        { "Any: one list suffices",
          filterPlist(list("Bundles", { "com.apple.UIKit" }) + list("Executables", { "backboardd" }) + mode("Any")),
          true, true, true },
        { "Any with a missing class",
          filterPlist(list("Classes", { "NoSuchClassHere" }) + list("Executables", { "MobileNotes" }) + mode("Any")),
          false, true, false },
        { "Mode other than Any means all",
          filterPlist(list("Bundles", { "com.apple.UIKit" }) + list("Executables", { "SpringBoard" }) + mode("any")),
          true, false, false },
        { "no lists selects nothing", filterPlist(""), false, false, false },
        { "no lists in Any mode selects nothing", filterPlist(mode("Any")), false, false, false },
        { "empty list never hits", filterPlist(list("Bundles", {})), false, false, false },
        { "empty list in all mode blocks", filterPlist(list("Bundles", {}) + list("Executables", { "backboardd" })),
          false, false, false },
        { "empty list in Any mode is ignored",
          filterPlist(list("Bundles", {}) + list("Executables", { "backboardd" }) + mode("Any")), false, false, true },
        { "comparison is exact", filterPlist(list("Bundles", { "com.apple.uikit", "com.apple" })), false, false,
          false },
        { "non-string entries are dropped",
          filterPlist("<key>Bundles</key><array><integer>1</integer><string>com.apple.mobilenotes</string></array>"),
          false, true, false },
    };
    for (const Case& c : cases) {
        auto filter = PluginFilter::parse(c.plist);
        // The result may be dereferenced only when parsing succeeded, so a refused plist ends the
        // test here and prints its error.
        ASSERT_TRUE(filter) << c.what << ": " << filter.error().message;
        EXPECT_EQ(filter->matches(springBoard), c.springBoard) << c.what;
        EXPECT_EQ(filter->matches(notesApp), c.notes) << c.what;
        EXPECT_EQ(filter->matches(daemon), c.daemon) << c.what;
    }
}

TEST(PluginFilter, ReadsBinaryPropertyLists)
{
    plist_t root = plist_new_dict();
    plist_t filter = plist_new_dict();
    plist_t bundles = plist_new_array();
    // Appending an item, like setting one in a dictionary, hands it to the container. Freeing the
    // root below therefore frees the whole tree, and nothing else may free these nodes.
    plist_array_append_item(bundles, plist_new_string("com.apple.springboard"));
    plist_dict_set_item(filter, "Bundles", bundles);
    plist_dict_set_item(root, "Filter", filter);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    plist_free(root);
    ASSERT_NE(bytes, nullptr);
    // Binary property lists contain zero bytes, so the length must be passed; a string built from
    // the pointer alone would stop at the first one.
    std::string binary(bytes, length);
    free(bytes);

    auto parsed = PluginFilter::parse(binary);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->matches(springBoard));
    EXPECT_FALSE(parsed->matches(notesApp));
}

TEST(PluginFilter, RefusesWhatIsNotAFilterPlist)
{
    // Parses as it stands, so the truncated and oversized cases below are refused for the cut or
    // the size and not for their content.
    const std::string valid = filterPlist(list("Bundles", { "com.apple.UIKit" }));
    struct Case {
        const char* what;
        std::string bytes;
    };
    // A wrong type in the structure refuses the whole plist, unlike a non-string entry within a
    // list, which is merely dropped. In "no Filter" the list sits one level too high. "too large"
    // adds kMaxPlistBytes spaces to a valid document, so it exceeds the limit by exactly that
    // document's length; trailing blanks are legal XML, which leaves size as the only objection.
    const Case cases[] = {
        { "empty", "" },
        { "not a plist", "Filter = { Bundles = (com.apple.UIKit); };" },
        { "truncated", valid.substr(0, valid.size() / 2) },
        { "binary header only", "bplist00" },
        { "top level array", plistDocument("<array><string>Filter</string></array>") },
        { "no Filter", plistDocument("<dict><key>Bundles</key><array/></dict>") },
        { "Filter not a dictionary", plistDocument("<dict><key>Filter</key><string>UIKit</string></dict>") },
        { "list not an array", filterPlist("<key>Bundles</key><string>com.apple.UIKit</string>") },
        { "Mode not a string",
          filterPlist(list("Bundles", { "com.apple.UIKit" }) + "<key>Mode</key><integer>1</integer>") },
        { "too large", valid + std::string(PluginFilter::kMaxPlistBytes, ' ') },
        { "nested too deep", filterPlist("<key>Bundles</key>" + nestedArrays(4000)) },
        { "shared references without bound", sharedReferenceBomb(60) },
    };
    for (const Case& c : cases) {
        auto filter = PluginFilter::parse(c.bytes);
        // error() may be read only on a failed result, so a plist that is wrongly accepted has to
        // end the test before the next line.
        ASSERT_FALSE(filter) << c.what;
        EXPECT_FALSE(filter.error().message.empty()) << c.what;
    }
}

// A file that cannot be opened gives an empty string. The parser refuses that, so a missing
// shipped plist shows up as a failed parse in the test below.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The plists the plug-ins ship with: the trigger loads into the home screen
// only, the filter into every process that has UIKit.
TEST(PluginFilter, ShippedFiltersSelectTheirProcesses)
{
    // PACKAGING_DIR has to be a string literal, because it is joined to "/" at compile time.
    const std::string shipped = PACKAGING_DIR "/";
    auto trigger = PluginFilter::parse(readFile(shipped + "inkwispstepa.plist"));
    auto filter = PluginFilter::parse(readFile(shipped + "inkwispstepb.plist"));
    ASSERT_TRUE(trigger);
    ASSERT_TRUE(filter);
    EXPECT_TRUE(trigger->matches(springBoard));
    // The notes app has UIKit too, so this fails if the trigger's filter is ever widened from the
    // home screen to UIKit.
    EXPECT_FALSE(trigger->matches(notesApp));
    EXPECT_TRUE(filter->matches(springBoard));
    EXPECT_TRUE(filter->matches(notesApp));
    // The daemon has no bundles, so a filter that selects by the UIKit bundle must leave it out.
    EXPECT_FALSE(filter->matches(daemon));
}

} // namespace
