#include "TempFolder.h"

#include <Foundation/NSLog.h>

#include <gtest/gtest.h>

#include <fstream>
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

class NSLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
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

TEST_F(NSLogTest, EachCallIsOneLineInTheSystemLog)
{
    NSLog(CFSTR("inkwisp loadSettings"));
    NSLogText_np("two\nlines\r and %@ %d %s");
    NSLog(nullptr);

    std::vector<std::string> expected = { "inkwisp loadSettings", "two lines  and %@ %d %s", "(null)" };
    EXPECT_EQ(NSLogCapturedTexts_np(), expected);

    std::vector<std::string> lines = linesOf(device_.root() + "/var/log/syslog");
    ASSERT_EQ(lines.size(), expected.size());
    std::string pid = std::to_string(::getpid());
    const std::regex stamp(R"([A-Z][a-z]{2} [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9]{3} )");
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(lines[i], m, stamp, std::regex_constants::match_continuous)) << lines[i];
        EXPECT_EQ(m.suffix().str(), "TestApp[" + pid + "]: " + expected[i]);
    }
}

TEST_F(NSLogTest, LinesAreAppendedAndWithoutARootOnlyCaptured)
{
    device_.write("/var/log/syslog", "earlier line\n");
    NSLog(CFSTR("Inkwisp: hide surface."));
    std::vector<std::string> lines = linesOf(device_.root() + "/var/log/syslog");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier line");

    device::setRoot("");
    NSLog(CFSTR("Inkwisp: open original app"));
    EXPECT_EQ(linesOf(device_.root() + "/var/log/syslog").size(), 2u);
    EXPECT_EQ(NSLogCapturedTexts_np().back(), "Inkwisp: open original app");
}

} // namespace
