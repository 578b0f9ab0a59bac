/*
 * Checks what the log calls produce, both as texts held in memory and as lines appended to the
 * syslog file of a temporary device. The fixture turns echo off, fixes the process name and
 * empties the capture before each test, so a test sees just its own texts. Two tests compare the
 * file with the capture; the last compares formatted texts alone.
 */
#include "TempDevice.h"

#include <CoreFoundation/CFHost_np.h>
#include <Foundation/FoundationHost_np.h>
#include <Foundation/NSArray.h>
#include <Foundation/NSLog.h>
#include <Foundation/NSString.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <unistd.h>

namespace {

std::vector<std::string> linesOf(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class Log : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The capture and the echo setting live outside the fixture, so they outlast a test.
        // Clearing after the start drops whatever an earlier test left, and the fixed name makes
        // the line prefix predictable.
        NSLogSetEcho_np(false);
        NSLogSetProcessName_np("TestApp");
        NSLogStartCapture_np();
        NSLogClearCapture_np();
    }
    void TearDown() override
    {
        NSLogSetEcho_np(true);
        NSLogClearCapture_np();
    }
    TempDevice device_;
};

TEST_F(Log, EachCallIsOneLineInTheSystemLog)
{
    NSLog(CFSTR("inkwisp loadSettings"));
    // This call takes text, not a format, so the % marks come out unchanged. Each line break
    // becomes one space: "lines\r and" turns into "lines  and" with two.
    NSLogText_np("two\nlines\r and %@ %d %s");
    NSLog(nullptr);

    std::vector<std::string> expected = { "inkwisp loadSettings", "two lines  and %@ %d %s", "(null)" };
    EXPECT_EQ(NSLogCapturedTexts_np(), expected);

    std::vector<std::string> lines = linesOf(device_.root() + "/var/log/syslog");
    ASSERT_EQ(lines.size(), expected.size());
    std::string pid = std::to_string(::getpid());
    // Matches a stamp such as "Jan  5 09:03:07.042 ", where a one-digit day is padded with a
    // space.
    const std::regex stamp(R"([A-Z][a-z]{2} [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9]{3} )");
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        // match_continuous ties the match to the start of the line, so the suffix compared below
        // is everything after the stamp.
        ASSERT_TRUE(std::regex_search(lines[i], m, stamp, std::regex_constants::match_continuous)) << lines[i];
        EXPECT_EQ(m.suffix().str(), "TestApp[" + pid + "]: " + expected[i]);
    }
}

TEST_F(Log, LinesAreAppendedAndWithoutARootOnlyCaptured)
{
    // The line already present tells appending from overwriting: one old line and one new make
    // two.
    device_.write("/var/log/syslog", "earlier line\n");
    NSLog(CFSTR("Inkwisp: hide surface."));
    std::vector<std::string> lines = linesOf(device_.root() + "/var/log/syslog");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier line");

    CFDeviceRootSet_np("");
    NSLog(CFSTR("Inkwisp: open original app"));
    EXPECT_EQ(linesOf(device_.root() + "/var/log/syslog").size(), 2u);
    EXPECT_EQ(NSLogCapturedTexts_np().back(), "Inkwisp: open original app");
}

TEST_F(Log, FormatsExpandEachConversionWithItsOwnArgument)
{
    AutoreleaseScope scope;
    NSArray* array = NSArray::array();
    char arrayText[64];
    // The address is known only at run time. The case below keeps a pointer to this buffer, so it
    // must outlive the loop.
    std::snprintf(arrayText, sizeof arrayText, "<NSArray: %p>", static_cast<void*>(array));
    const char* nullText = nullptr;

    struct Case {
        const char* expected;
        std::function<void()> log;
    };
    // In "[%*.*f]" the 5 and 2 are width and precision, so 3.14159 prints as " 3.14". After the
    // unknown %k the rest stays as written, even the %d.
    const Case cases[] = {
        { "plain", [] { NSLog(CFSTR("plain")); } },
        { "100% sure", [] { NSLog(CFSTR("100%% sure")); } },
        { "app com.example.Notes", [] { NSLog(CFSTR("app %@"), CFSTR("com.example.Notes")); } },
        { "made caf\xC3\xA9", [] { NSLog(CFSTR("made %@"), NSString::stringWithStdString("caf\xC3\xA9")); } },
        { "target (null)", [] { NSLog(CFSTR("target %@"), static_cast<id>(nullptr)); } },
        { arrayText, [array] { NSLog(CFSTR("%@"), array); } },
        { "class NSString", [] { NSLog(CFSTR("class %@"), NSString::class_()); } },
        { "-7 42 ff 0X2A 17", [] { NSLog(CFSTR("%d %u %x %#X %o"), -7, 42u, 255u, 42u, 15u); } },
        { "9000000000 18446744073709551615 12 -3",
          [] { NSLog(CFSTR("%ld %llu %zu %qd"), 9000000000L, 18446744073709551615ULL, size_t { 12 }, -3LL); } },
        { "[   42] [42   ] [0042] [ 3.14]",
          [] { NSLog(CFSTR("[%5d] [%-5d] [%04d] [%*.*f]"), 42, 42, 42, 5, 2, 3.14159); } },
        { "0.5 2.5e+00 1.25", [] { NSLog(CFSTR("%g %.1e %.2Lf"), 0.5, 2.5, 1.25L); } },
        { "c=A s=text (null)", [nullText] { NSLog(CFSTR("c=%c s=%s %s"), 'A', "text", nullText); } },
        { "[ab   ] [abc]", [] { NSLog(CFSTR("[%-5.2s] [%.*s]"), "abcdef", 3, "abcdef"); } },
        { "mixed 1 two 3.0", [] { NSLog(CFSTR("mixed %d %@ %.1f"), 1, CFSTR("two"), 3.0); } },
        { "wrote  then 5",
          [] {
              // %n prints nothing but still uses up its pointer, so %d gets the 5.
              int n = 0;
              NSLog(CFSTR("wrote %n then %d"), &n, 5);
          } },
        { "trailing %", [] { NSLog(CFSTR("trailing %")); } },
        { "unknown %k %d", [] { NSLog(CFSTR("unknown %k %d"), 1); } },
        { "(null)", [] { NSLog(nullptr); } },
    };
    for (const Case& c : cases) {
        NSLogClearCapture_np();
        c.log();
        ASSERT_EQ(NSLogCapturedTexts_np().size(), 1u) << c.expected;
        EXPECT_EQ(NSLogCapturedTexts_np()[0], c.expected);
    }
}

} // namespace
