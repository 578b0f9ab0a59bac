// The one file writer and bounded reader: what they leave on disk, and
// what they refuse.
#include <CoreFoundation/CFFile_np.h>

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Reads the bytes unformatted, so whitespace and line ends are kept. A file that cannot be opened
// gives an empty string and no error.
std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Counts direct children, folders included, without descending and without the dot entries. The
// tests use it to show that no temporary file was left behind.
size_t entries(const std::string& folder)
{
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(CFFile, ReplaceLeavesOnlyTheWholeTargetWithItsModeWhateverTheUmask)
{
    TempFolder folder;
    std::string target = folder.write("settings.plist", "old");
    // A link planted beside the target is replaced, never written through.
    std::string elsewhere = folder.write("elsewhere", "untouched");
    fs::create_symlink(elsewhere, folder.path() + "/linked");
    // Folders opened only as paths (as the device root gives them) are
    // synced all the same.
    int dirFd = ::open(folder.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    // This mask would cut a mode of 0644 down to 0600, so the mode check below fails if the writer
    // leaves the mode to the umask. The mask belongs to the whole process and is put back before
    // the checks begin.
    mode_t saved = ::umask(077);
    for (auto sync : { CFFileSync_np::none, CFFileSync_np::file, CFFileSync_np::fileAndFolder }) {
        // The calls run in the order listed, so "newer" is the last text in the target after each
        // pass. Lengths are passed without the terminating zero. From the second pass on, linked
        // is already a regular file and is simply replaced again.
        for (const CFExpected_np<>& written : { CFFileReplace_np(dirFd, "settings.plist", "new", 3, sync),
                                                CFFileReplaceAtPath_np(target, "newer", 5, sync),
                                                CFFileReplaceAtPath_np(folder.path() + "/linked", "link", 4, sync) })
            EXPECT_TRUE(written) << written.error().message;
    }
    ::umask(saved);
    ::close(dirFd);
    EXPECT_EQ(contents(target), "newer");
    EXPECT_EQ(contents(elsewhere), "untouched");
    EXPECT_FALSE(fs::is_symlink(folder.path() + "/linked"));
    struct stat st { };
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The three are settings.plist, elsewhere and linked; a temporary left by one of the nine
    // replaces would raise the number.
    EXPECT_EQ(entries(folder.path()), 3u);
}

TEST(CFFile, AFailedReplaceLeavesTheTargetAndNoTemporary)
{
    TempFolder folder;
    // A folder in the target's place cannot be renamed over.
    fs::create_directories(folder.path() + "/busy/inside");
    CFExpected_np<> busy = CFFileReplaceAtPath_np(folder.path() + "/busy", "x", 1, CFFileSync_np::file);
    ASSERT_FALSE(busy);
    EXPECT_FALSE(busy.error().message.empty());
    EXPECT_NE(busy.error().code, 0);
    // The folder itself is absent here, which the error must report as no such file. Writing does
    // not create missing parent folders.
    CFExpected_np<> missing = CFFileReplaceAtPath_np(folder.path() + "/missing/file", "x", 1, CFFileSync_np::file);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().noSuchFile());
    // A path ending in a slash has no file name in it, so there is nothing to replace and the call
    // must fail.
    EXPECT_FALSE(CFFileReplaceAtPath_np(folder.path() + "/", "x", 1, CFFileSync_np::file));
    EXPECT_TRUE(fs::is_directory(folder.path() + "/busy/inside"));
    EXPECT_EQ(entries(folder.path()), 1u);
}

TEST(CFFile, SplitPathGivesTheFolderToOpenAndTheNameInIt)
{
    // The folder part can always be opened: a file in the root gives "/" and a bare name gives
    // ".", never an empty string. A trailing slash or an empty path leaves the name empty, which
    // callers have to handle.
    struct Case {
        std::string path, folder, name;
    } cases[] = {
        { "/var/mobile/a.plist", "/var/mobile", "a.plist" },
        { "/a.plist", "/", "a.plist" },
        { "a.plist", ".", "a.plist" },
        { "folder/", "folder", "" },
        { "", ".", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFFileSplitPath_np(c.path), std::make_pair(c.folder, c.name)) << c.path;
}

TEST(CFFile, ReadTakesARegularFileWithinItsLimitOnly)
{
    TempFolder folder;
    std::string file = folder.write("eight", "12345678");
    std::string fifo = folder.path() + "/fifo";
    // Nothing ever opens this pipe for writing, so an ordinary blocking open for reading would
    // hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        size_t limit;
        bool read;
        std::string why;
    } cases[] = {
        { file, 8, true, "" },
        { file, 7, false, "is larger than 7 bytes" },
        // Opened without blocking, then refused.
        { fifo, 100, false, "is not a regular file" },
        { folder.path(), 100, false, "is not a regular file" },
    };
    // The limit is inclusive: the 8-byte file passes at 8 and is refused at 7. Refusals of things
    // that exist must not look like a missing file, because callers can tell that case apart with
    // noSuchFile.
    for (const Case& c : cases) {
        CFExpected_np<std::vector<uint8_t>> read = CFFileReadPath_np(c.path, c.limit);
        EXPECT_EQ(read.has_value(), c.read) << c.path;
        EXPECT_EQ(read ? std::string() : read.error().message, c.why) << c.path;
        EXPECT_FALSE(!read && read.error().noSuchFile()) << c.path;
        // Only the limit's refusal says the file is too large.
        EXPECT_EQ(!read && read.error().code == EFBIG, c.why.starts_with("is larger")) << c.path;
    }
    CFExpected_np<std::vector<uint8_t>> whole = CFFileReadPath_np(file, 8);
    ASSERT_TRUE(whole);
    EXPECT_EQ(std::string(whole->begin(), whole->end()), "12345678");
    CFExpected_np<std::vector<uint8_t>> missing = CFFileReadPath_np(folder.path() + "/none", 8);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().noSuchFile());
    EXPECT_EQ(missing.error().message, "No such file or directory");
}

} // namespace
