/*
 * Checks file reads and writes under a device root, and which kinds of value answer boolValue. The
 * file tests build a temporary device with a folder around it that counts as outside, then use
 * device paths such as /var/mobile/a.png. A read gives the whole content or nil, a write reports
 * success as a bool, and both refuse paths and symbolic links that leave the root. The value tests
 * touch no files.
 */
#include "TempDevice.h"

#include <Foundation/NSData.h>
#include <Foundation/NSDate.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSNumber.h>

#include <CoreFoundation/CFHost_np.h>
#include <CoreFoundation/CFSystemLog_np.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace {

// Gives the names in whatever order the file system lists them, so a caller comparing more than
// one name sorts first. The folder must exist: this form of directory_iterator throws otherwise.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

class Data : public ::testing::Test {
protected:
    TempDevice device_;
    // Destroyed before device_, since members go in reverse order; device_ then restores the saved
    // root and removes its folder.
    AutoreleaseScope scope_;
};

TEST_F(Data, WholeFileOrNil)
{
    // The explicit length 6 keeps the zero byte and the 1 after it; built from the bare literal,
    // the string would stop at the zero with 4 bytes.
    device_.write("/var/mobile/a.png", std::string("\x89PNG\0\x01", 6));
    device_.write("/var/mobile/empty", "");
    device_.outer().write("outside.png", "secret");
    std::filesystem::create_directories(device_.root() + "/var/mobile/folder");
    ::mkfifo((device_.root() + "/var/mobile/fifo").c_str(), 0600);
    // Sets only the size, one byte over NSDataReadLimit, without writing that much content.
    std::filesystem::resize_file(device_.write("/var/mobile/huge", ""), NSDataReadLimit + 1);

    NSData* a = NSData::dataWithContentsOfFile(NSSTR("/var/mobile/a.png"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->vector(), (std::vector<uint8_t> { 0x89, 'P', 'N', 'G', 0, 1 }));
    NSData* empty = NSData::dataWithContentsOfFile(NSSTR("/var/mobile/empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->length(), 0u);

    // Each path fails for its own reason. The fifo has no writer, so a plain blocking open would
    // hang instead of returning nil. The outside.png path climbs from mobile past var and the
    // device root to the folder above, where the file does exist, so nil means a refusal and not a
    // missing file. The last path names a readable file but lacks the leading slash.
    const char* unreadable[] = {
        "/var/mobile/missing",
        "/var/mobile/folder",
        "/var/mobile/fifo",
        "/var/mobile/huge",
        "/var/mobile/../../../outside.png",
        "var/mobile/a.png",
    };
    for (const char* path : unreadable)
        EXPECT_EQ(NSData::dataWithContentsOfFile(NSSTR(path)), nullptr) << path;
    EXPECT_EQ(NSData::dataWithContentsOfFile(nullptr), nullptr);

    // The same path was read above, so nil here comes from the empty root alone.
    CFDeviceRootSet_np("");
    EXPECT_EQ(NSData::dataWithContentsOfFile(NSSTR("/var/mobile/a.png")), nullptr);
}

TEST_F(Data, AtomicWriteReplacesTheFileAndLeavesNoTemporary)
{
    std::string folder = device_.root() + "/var/mobile";
    std::filesystem::create_directories(folder);
    NSData* first = NSData::dataWithBytes("first", 5);
    NSData* second = NSData::dataWithBytes("second!", 7);

    ASSERT_TRUE(first->writeToFile_atomically(NSSTR("/var/mobile/out.png"), true));
    ASSERT_TRUE(second->writeToFile_atomically(NSSTR("/var/mobile/out.png"), true));
    EXPECT_EQ(NSData::dataWithContentsOfFile(NSSTR("/var/mobile/out.png"))->vector(), second->vector());
    EXPECT_EQ(namesIn(folder), std::vector<std::string> { "out.png" });
    struct stat st { };
    ASSERT_EQ(::stat((folder + "/out.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    ASSERT_TRUE(first->writeToFile_atomically(NSSTR("/var/mobile/plain.png"), false));
    EXPECT_EQ(NSData::dataWithContentsOfFile(NSSTR("/var/mobile/plain.png"))->vector(), first->vector());

    // Failures: no folder, a folder in the way, outside the root.
    EXPECT_FALSE(first->writeToFile_atomically(NSSTR("/var/mobile/none/out.png"), true));
    std::filesystem::create_directories(folder + "/taken");
    EXPECT_FALSE(first->writeToFile_atomically(NSSTR("/var/mobile/taken"), true));
    EXPECT_FALSE(first->writeToFile_atomically(NSSTR("/../escaped.png"), true));
    EXPECT_FALSE(std::filesystem::exists(device_.outer().path() + "/escaped.png"));
    // Two written files and the folder made above are all that remains: the failed writes left no
    // temporary and did not create the missing folder.
    std::vector<std::string> names = namesIn(folder);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "out.png", "plain.png", "taken" }));
}

// Settings and drawings are read without following a link out of the
// device, and each refusal leaves one line naming the file and why. Links
// that stay inside the device still work.
TEST_F(Data, LinksOutOfTheDeviceAreNotFollowed)
{
    namespace fs = std::filesystem;
    const std::string folder = "/var/mobile/Library/Preferences/InkWisp";
    const std::string settings = folder + "/abc.plist";
    const std::string drawing = folder + "/abc.png";
    const char* plist = "<plist version=\"1.0\"><dict><key>enabled</key><true/></dict></plist>";
    const std::string outside = device_.outer().write("outside/abc.plist", plist);
    device_.outer().write("outside/abc.png", "secret");
    const std::string real = device_.root() + folder;
    const std::string leaves = "a symbolic link on its path leads out of the device root";

    struct Case {
        const char* name;
        std::function<void()> plant;
        // Whether the files read; otherwise each read logs `leaves`.
        bool reads;
    };
    const Case cases[] = {
        { "the folder links out",
          [&] {
              // Only the parent is made, because InkWisp itself has to be the link.
              fs::create_directories(fs::path(real).parent_path());
              fs::create_symlink(device_.outer().path() + "/outside", real);
          },
          false },
        { "the files link out",
          [&] {
              fs::create_directories(real);
              fs::create_symlink(outside, real + "/abc.plist");
              fs::create_symlink(device_.outer().path() + "/outside/abc.png", real + "/abc.png");
          },
          false },
        { "relative links climb out",
          [&] {
              fs::create_directories(real);
              // Six steps up from InkWisp pass Preferences, Library, mobile, var and device, and
              // end in the folder that holds outside.
              fs::create_symlink("../../../../../../outside/abc.plist", real + "/abc.plist");
              fs::create_symlink("../../../../../../outside/abc.png", real + "/abc.png");
          },
          false },
        { "relative links stay inside",
          [&] {
              device_.write("/var/mobile/kept/abc.plist", plist);
              device_.write("/var/mobile/kept/abc.png", "inside");
              fs::create_directories(fs::path(real).parent_path());
              // The target is resolved from Preferences, the folder holding the link: two steps up
              // is mobile, so it leads to /var/mobile/kept, inside the root.
              fs::create_symlink("../../kept", real);
          },
          true },
    };
    CFSystemLogSetEcho_np(false);
    CFSystemLogStartCapture_np();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // remove_all deletes a symbolic link itself and not its target, so the files outside
        // survive for the next case.
        fs::remove_all(device_.root() + "/var", ignored);
        c.plant();
        // Drops the lines of earlier cases, since the comparison below expects exactly this case's
        // lines, in the order of the two reads: dictionary first, then data.
        CFSystemLogClearCapture_np();
        NSDictionary* read = NSDictionary::dictionaryWithContentsOfFile(NSString::stringWithStdString(settings));
        NSData* bytes = NSData::dataWithContentsOfFile(NSString::stringWithStdString(drawing));
        if (c.reads) {
            EXPECT_NE(read, nullptr);
            ASSERT_NE(bytes, nullptr);
            EXPECT_EQ(std::string(bytes->bytes(), bytes->bytes() + bytes->length()), "inside");
            EXPECT_TRUE(CFSystemLogCapturedTexts_np().empty());
        } else {
            EXPECT_EQ(read, nullptr);
            EXPECT_EQ(bytes, nullptr);
            EXPECT_EQ(CFSystemLogCapturedTexts_np(),
                      (std::vector<std::string> { "NSDictionary: " + settings + " not read: " + leaves,
                                                  "NSData: " + drawing + " not read: " + leaves }));
        }
    }

    // Nor is anything written through a link out of the device.
    fs::remove_all(device_.root() + "/var");
    fs::create_directories(fs::path(real).parent_path());
    fs::create_symlink(device_.outer().path() + "/outside", real);
    // Both ways of writing are tried. The file outside exists already, so a write through the link
    // would change its content from secret to x.
    EXPECT_FALSE(NSData::dataWithBytes("x", 1)->writeToFile_atomically(NSString::stringWithStdString(drawing), true));
    EXPECT_FALSE(NSData::dataWithBytes("x", 1)->writeToFile_atomically(NSString::stringWithStdString(drawing), false));
    std::ifstream kept(device_.outer().path() + "/outside/abc.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "secret");
    CFSystemLogSetEcho_np(true);
}

// Strings and numbers have a boolean reading; nil reads false.
TEST(Values, StringsAndNumbersAnswerBoolValue)
{
    AutoreleaseScope scope;
    struct Case {
        const char* name;
        void* value;
        bool expected;
    };
    // Zero reads false and other numbers true. 0.5 would become 0 if cut to an integer first, and
    // -0.0 equals zero although its sign bit is set. A nil receiver goes through the same
    // objc_send and gives false.
    const Case cases[] = {
        { "nil", nullptr, false },
        { "YES", NSSTR("YES"), true },
        { "bool true", NSNumber::numberWithBool(true), true },
        { "integer 0", NSNumber::numberWithLongLong(0), false },
        { "integer -3", NSNumber::numberWithLongLong(-3), true },
        { "unsigned max", NSNumber::numberWithUnsignedLongLong(UINT64_MAX), true },
        { "real 0.5", NSNumber::numberWithDouble(0.5), true },
        { "real -0.0", NSNumber::numberWithDouble(-0.0), false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(objc_send<bool>(c.value, "boolValue"_sel), c.expected) << c.name;
}

// Dates, data, arrays and dictionaries have none, as on the phone: they do
// not respond to boolValue, and sending it stops the process as any other
// message nothing answers does.
TEST(ValuesDeathTest, OtherValueKindsRefuseBoolValue)
{
    AutoreleaseScope scope;
    const std::pair<const char*, void*> values[] = {
        { "date", NSDate::dateWithTimeIntervalSinceReferenceDate(1) },
        { "data", NSData::dataWithBytes("1", 1) },
        { "array", NSArray::arrayWithObjects({ reinterpret_cast<id>(NSSTR("YES")) }) },
        { "dictionary", NSMutableDictionary::dictionary() },
    };
    for (auto [name, value] : values) {
        SCOPED_TRACE(name);
        auto* object = static_cast<NSObject*>(value);
        EXPECT_FALSE(object->respondsToSelector("boolValue"_sel));
        // EXPECT_DEATH runs the send in a child process and matches its error output, so the loop
        // goes on to the next value.
        EXPECT_DEATH(objc_send<bool>(value, "boolValue"_sel), "does not respond to boolValue");
    }
}

} // namespace
