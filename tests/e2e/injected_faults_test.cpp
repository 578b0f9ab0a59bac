// Faults injected through the platform's one seam to the kernel
// (FaultyOS): the one file writer and reader, and the frame buffers, under
// writes that fail part way, reads that come back short or fail, a sync
// that fails and a file whose size changes under its writer.
#include "FaultyOS.h"
#include "Files.h"
#include "FrameBuffer.h"
#include "Succeeded.h"
#include "TempFolder.h"

#include <CoreFoundation/CFFile_np.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

size_t entriesIn(const std::string& folder)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

// A replacement that fails at any step leaves the file as it was and no
// temporary beside it; one that only meets short writes succeeds.
TEST(InjectedFaults, TheWriterKeepsTheOldFileWhateverStepFails)
{
    struct Case {
        const char* what;
        int failingWrite;
        bool failSync;
        bool replaced;
    };
    const Case cases[] = {
        { "the first write", 1, false, false },           { "a write part way", 5, false, false },
        { "the last write", 15, false, false },           { "the sync", 0, true, false },
        { "nothing: short writes only", 0, false, true },
    };
    const std::string newer(100, 'n');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        std::string path = temp.path() + "/settings.plist";
        std::ofstream(path) << "older";
        FaultyOS os;
        os.writeInPieces(7);
        os.failWrite(c.failingWrite);
        os.failSync(c.failSync);
        CFExpected_np<> written = CFFileReplaceAtPath_np(path, newer.data(), newer.size(), CFFileSync_np::file);
        EXPECT_EQ(written.has_value(), c.replaced) << (written ? std::string() : written.error().message);
        EXPECT_EQ(contents(path), c.replaced ? newer : "older");
        if (!c.replaced) {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().message, "Input/output error");
            EXPECT_EQ(written.error().code, EIO);
        }
        EXPECT_EQ(entriesIn(temp.path()), 1u) << "a temporary was left";
    }
}

// Short reads are read on; a read that fails, or a file larger than the
// limit by its size, gives no bytes and says why.
TEST(InjectedFaults, TheReaderReadsOnAfterShortReadsAndReportsFailures)
{
    TempFolder temp;
    std::string path = temp.path() + "/file";
    const std::string text(1000, 'x');
    std::ofstream(path) << text;
    {
        FaultyOS os;
        os.readInPieces(3);
        CFExpected_np<std::vector<uint8_t>> read = CFFileReadPath_np(path, 4096);
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(std::string(read->begin(), read->end()), text);
    }
    {
        FaultyOS os;
        os.readInPieces(100);
        os.failRead(4);
        CFExpected_np<std::vector<uint8_t>> read = CFFileReadPath_np(path, 4096);
        EXPECT_EQ(read ? std::string() : read.error().message, "Input/output error");
        EXPECT_FALSE(read);
    }
    {
        FaultyOS os;
        os.reportSize(path.c_str(), 1 << 20);
        CFExpected_np<std::vector<uint8_t>> read = CFFileReadPath_np(path, 4096);
        EXPECT_TRUE(!read && read.error().code == EFBIG);
        EXPECT_FALSE(read);
    }
}

std::vector<uint8_t> filled(uint32_t w, uint32_t h, uint8_t value)
{
    std::vector<uint8_t> pixels(size_t(w) * h * 4, value);
    for (size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    return pixels;
}

// An app's frame buffer, open in a folder of its own, and two frames to
// commit to it.
class InjectedFrameFaults : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(succeeded(writer.open(path, w, h))); }

    static constexpr uint32_t w = 40, h = 30;
    TempFolder temp;
    std::string path = temp.path() + "/app.frame";
    simdev::FrameBufferWriter writer;
    const std::vector<uint8_t> first = filled(w, h, 10), second = filled(w, h, 200);
};

// A commit whose record cannot be written says so, and readers get no
// frame (none at all before the first, never another one after damage);
// the next commit puts the record in place with the newest frame.
TEST_F(InjectedFrameFaults, ARecordThatCannotBeWrittenGivesNoFrameUntilItIs)
{
    struct Case {
        const char* what;
        std::function<void()> before;
        bool missing;
    };
    const Case cases[] = {
        { "the first record", [] {}, true },
        { "a damaged record put back", [&] { ASSERT_TRUE(succeeded(simdev::writeFileAtomically(path, "spoiled"))); },
          false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        {
            FaultyOS os;
            os.failWrite(1);
            auto committed = writer.commit(first.data(), {});
            EXPECT_FALSE(committed);
            EXPECT_NE(messageOf(committed).find("Input/output error"), std::string::npos) << messageOf(committed);
        }
        auto none = simdev::readFrameBuffer(path, w, h);
        ASSERT_FALSE(none) << "a frame read with no record in place";
        EXPECT_EQ(none.error().noSuchFile(), c.missing) << none.error().message;
        ASSERT_TRUE(succeeded(writer.commit(second.data(), { { 0, 0, w, h } })));
        auto back = simdev::readFrameBuffer(path, w, h);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(back->rgba, second);
    }
}

// A record that no longer has its size (cut short or grown under the app)
// is put back by the next commit, which writes the whole frame.
TEST_F(InjectedFrameFaults, ABufferOfAnotherSizeIsMadeAnew)
{
    ASSERT_TRUE(succeeded(writer.commit(first.data(), {})));
    {
        FaultyOS os;
        os.reportSize(path.c_str(), 64);
        ASSERT_TRUE(succeeded(writer.commit(second.data(), {})));
    }
    EXPECT_EQ(writer.remade(), 1u);
    auto back = simdev::readFrameBuffer(path, w, h);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->rgba, second);
}

} // namespace
