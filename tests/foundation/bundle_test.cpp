/*
 * Checks how a bundle is read from a folder on disk: its path, its Info.plist entries and its
 * identifier, and then how the process-wide main bundle follows a path set by the host. Each test
 * lays out folders in a temporary directory, opens them through NSBundle and examines the result.
 * A folder that exists gives a bundle even when its Info.plist is absent or unusable.
 */
#include "TempFolder.h"

#include <CoreFoundation/CFHost_np.h>
#include <Foundation/FoundationHost_np.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSPropertyList.h>

#include <gtest/gtest.h>

namespace {

const char kInfo[] = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                     "<key>CFBundleIdentifier</key><string>com.example.app</string>"
                     "<key>CFBundleDisplayName</key><string>Example</string>"
                     "</dict></plist>";

class Bundle : public ::testing::Test {
protected:
    TempFolder folder_;
    // Declared after folder_, so it is destroyed first, while the temporary folder still exists.
    AutoreleaseScope scope_;
};

TEST_F(Bundle, InfoPlistGivesIdentityAndEntries)
{
    std::string app = folder_.path() + "/Example.app";
    folder_.write("Example.app/Info.plist", kInfo);
    // Bundle paths are real paths: no device root is involved.
    CFDeviceRootSet_np("");

    NSBundle* bundle = NSBundle::bundleWithPath(NSString::stringWithStdString(app));
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->bundlePath()->str(), app);
    ASSERT_NE(bundle->bundleIdentifier(), nullptr);
    EXPECT_EQ(bundle->bundleIdentifier()->str(), "com.example.app");
    ASSERT_NE(bundle->infoDictionary(), nullptr);
    // kInfo holds two keys, so the count shows that nothing is added to what the file lists.
    EXPECT_EQ(bundle->infoDictionary()->count(), 2u);
    auto* name = reinterpret_cast<NSString*>(bundle->objectForInfoDictionaryKey(NSSTR("CFBundleDisplayName")));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->str(), "Example");
    EXPECT_EQ(bundle->objectForInfoDictionaryKey(NSSTR("CFBundleExecutable")), nullptr);
}

TEST_F(Bundle, WithoutAnInfoPlistOrAStringIdentifier)
{
    struct Case {
        const char* name;
        const char* info; // nullptr: no Info.plist
        bool hasInfo;
    };
    // Only a dictionary at the root counts as info. In the last case the dictionary loads, but the
    // integer 7 is not turned into a string, so the identifier is null while infoDictionary is
    // not.
    const Case cases[] = {
        { "no Info.plist", nullptr, false },
        { "corrupt Info.plist", "<plist><dict><key>", false },
        { "array root", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", false },
        { "identifier is a number",
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
          "<key>CFBundleIdentifier</key><integer>7</integer></dict></plist>",
          true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string app = folder_.path() + "/" + c.name;
        std::filesystem::create_directories(app);
        // A null info leaves an empty folder, which still gives a bundle; the missing folder after
        // the loop does not.
        if (c.info)
            folder_.write(std::string(c.name) + "/Info.plist", c.info);
        NSBundle* bundle = NSBundle::bundleWithPath(NSString::stringWithStdString(app));
        ASSERT_NE(bundle, nullptr);
        EXPECT_EQ(bundle->infoDictionary() != nullptr, c.hasInfo);
        EXPECT_EQ(bundle->bundleIdentifier(), nullptr);
        EXPECT_EQ(bundle->objectForInfoDictionaryKey(NSSTR("CFBundleDisplayName")), nullptr);
    }
    EXPECT_EQ(NSBundle::bundleWithPath(NSString::stringWithStdString(folder_.path() + "/missing")), nullptr);
    EXPECT_EQ(NSBundle::bundleWithPath(nullptr), nullptr);
}

TEST_F(Bundle, MainBundleFollowsTheHostsPath)
{
    folder_.write("Example.app/Info.plist", kInfo);
    NSBundle* before = NSBundle::mainBundle();
    ASSERT_NE(before, nullptr);

    NSBundleSetMainBundlePath_np(folder_.path() + "/Example.app");
    NSBundle* main = NSBundle::mainBundle();
    ASSERT_NE(main, nullptr);
    // With no path change in between, a repeated call gives the same object.
    EXPECT_EQ(main, NSBundle::mainBundle());
    ASSERT_NE(main->bundleIdentifier(), nullptr);
    EXPECT_EQ(main->bundleIdentifier()->str(), "com.example.app");
    // A bundle handed out earlier stays usable.
    EXPECT_NE(before->bundlePath(), nullptr);

    // Unlike bundleWithPath, mainBundle gives an object even for a folder that does not exist; it
    // just has no info.
    NSBundleSetMainBundlePath_np(folder_.path() + "/missing.app");
    EXPECT_NE(NSBundle::mainBundle(), nullptr);
    EXPECT_EQ(NSBundle::mainBundle()->infoDictionary(), nullptr);
}

} // namespace
