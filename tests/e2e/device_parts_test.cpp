// The device's own pieces: bundle identifiers the panel accepts, strokes
// files, frame files and sockets under deep folders.
#include "AppCatalog.h"
#include "AppInfo.h"
#include "Bitmap.h"
#include "Files.h"
#include "StrokeSet.h"
#include "TempFolder.h"
#include "UnixSocket.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace {

TEST(BundleIdentifier, OnlyPlainIdentifiersNameFiles)
{
    for (const char* ok : { "abc", "com.example.app", "a-b_c.9", "quennick9.inkwisppanel" })
        EXPECT_TRUE(simdev::isPlainBundleIdentifier(ok)) << ok;
    for (const char* bad : { "", "..", "../x", "a/b", ".hidden", "a..b", "a b", "a\tb", "/abs" })
        EXPECT_FALSE(simdev::isPlainBundleIdentifier(bad)) << bad;
    EXPECT_FALSE(simdev::isPlainBundleIdentifier(std::string(256, 'a')));
}

TEST(AppBundle, InfoPlistGivesIdentityAndAHostileOneIsRefusedWithoutACrash)
{
    TempFolder temp;
    std::string bundle = temp.path() + "/Some.app";
    std::string error;
    ASSERT_TRUE(simdev::makeFolders(bundle, error)) << error;
    auto writeInfo = [&](const std::string& inside) {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                          "<key>CFBundleIdentifier</key><string>com.example.some</string>"
            + inside + "</dict></plist>";
        ASSERT_TRUE(simdev::writeFileAtomically(bundle + "/Info.plist", xml, error)) << error;
    };

    writeInfo("<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key><array><string>Some</string>"
              "</array></dict></array>");
    auto info = simdev::AppInfo::read(bundle, error);
    ASSERT_TRUE(info) << error;
    EXPECT_EQ(info->bundleIdentifier, "com.example.some");
    EXPECT_EQ(info->executableName, "Some");
    EXPECT_TRUE(info->handlesScheme("some"));
    EXPECT_EQ(info->windowClasses, std::vector<std::string> { "UIWindow" });

    // Nesting this deep overflows the property-list library's stack.
    constexpr int depth = 200000;
    std::string deep;
    for (int i = 0; i < depth; ++i)
        deep += "<array>";
    for (int i = 0; i < depth; ++i)
        deep += "</array>";
    writeInfo("<key>Deep</key>" + deep);
    error.clear();
    EXPECT_FALSE(simdev::AppInfo::read(bundle, error));
    EXPECT_FALSE(error.empty());
}

// Each description is read when it first appears and again only after it
// changed; one that cannot be read is reported once, not on every look.
TEST(AppCatalog, ReadsEachDescriptionOncePerChange)
{
    TempFolder temp;
    std::string error;
    auto writeApp = [&](const std::string& folder, const std::string& id, const std::string& name) {
        std::string bundle = temp.path() + "/" + folder;
        ASSERT_TRUE(simdev::makeFolders(bundle, error)) << error;
        ASSERT_TRUE(simdev::writeFileAtomically(bundle + "/Info.plist",
                                                "<plist><dict><key>CFBundleIdentifier</key><string>" + id
                                                    + "</string><key>CFBundleDisplayName</key><string>" + name
                                                    + "</string></dict></plist>",
                                                error))
            << error;
    };
    auto names = [](const std::vector<simdev::AppInfo>& apps) {
        std::string text;
        for (const auto& app : apps)
            text += app.bundleIdentifier + "=" + app.displayName.value_or("") + " ";
        return text;
    };
    writeApp("A.app", "com.example.a", "A");
    writeApp("B.app", "com.example.b", "B");
    writeApp("C.app", "com.example.a", "second copy of A");
    ASSERT_TRUE(simdev::makeFolders(temp.path() + "/Broken.app", error));
    ASSERT_TRUE(simdev::writeFileAtomically(temp.path() + "/Broken.app/Info.plist", "<plist><dict>", error));

    simdev::AppCatalog catalog(temp.path());
    std::vector<std::string> refused;
    EXPECT_EQ(names(catalog.refresh(&refused)), "com.example.a=A com.example.b=B ");
    EXPECT_EQ(catalog.descriptionReads(), 4u);
    EXPECT_EQ(refused.size(), 1u);

    refused.clear();
    for (int i = 0; i < 3; ++i)
        catalog.refresh(&refused);
    EXPECT_EQ(catalog.descriptionReads(), 4u) << "an unchanged description was read again";
    EXPECT_TRUE(refused.empty());

    writeApp("B.app", "com.example.b", "B2");
    std::filesystem::remove_all(temp.path() + "/A.app");
    EXPECT_EQ(names(catalog.refresh(&refused)), "com.example.b=B2 com.example.a=second copy of A ");
    EXPECT_EQ(catalog.descriptionReads(), 5u);
}

TEST(StrokeFile, ReadsGoodFilesAndNamesWhatIsWrongWithBadOnes)
{
    TempFolder temp;
    auto write = [&](const std::string& body) {
        std::string path = temp.path() + "/s.plist";
        std::string error;
        EXPECT_TRUE(simdev::writeFileAtomically(path, "<plist>" + body + "</plist>", error));
        return path;
    };
    std::string error;
    auto good = simdev::StrokeSet::read(
        write("<dict><key>strokes</key><array><dict><key>points</key><array><array><integer>1</integer>"
              "<real>2.5</real></array></array><key>color</key><string>#10ff20</string></dict></array></dict>"),
        error);
    ASSERT_TRUE(good) << error;
    ASSERT_EQ(good->strokes.size(), 1u);
    EXPECT_EQ(good->strokes[0].green, 0xff);
    EXPECT_DOUBLE_EQ(good->strokes[0].points[0].y, 2.5);
    EXPECT_DOUBLE_EQ(good->strokes[0].width, 12);

    const char* bad[] = {
        "<array/>",
        "<dict/>",
        "<dict><key>strokes</key><array><string>x</string></array></dict>",
        "<dict><key>strokes</key><array><dict/></array></dict>",
        "<dict><key>strokes</key><array><dict><key>points</key><array><array><real>1</real></array></array>"
        "</dict></array></dict>",
        "<dict><key>strokes</key><array><dict><key>points</key><array><array><real>1</real><real>1</real>"
        "</array></array><key>color</key><string>red</string></dict></array></dict>",
        "<dict><key>strokes</key><array><dict><key>points</key><array><array><real>1</real><real>1</real>"
        "</array></array><key>width</key><real>-3</real></dict></array></dict>",
    };
    for (const char* body : bad) {
        error.clear();
        EXPECT_FALSE(simdev::StrokeSet::read(write(body), error)) << body;
        EXPECT_FALSE(error.empty()) << body;
    }
    EXPECT_FALSE(simdev::StrokeSet::read(temp.path() + "/missing.plist", error));
    EXPECT_EQ(error, temp.path() + "/missing.plist does not exist");

    // The example the documentation shows is a good file.
    auto example = simdev::StrokeSet::read(std::string(INKWISP_EXAMPLES_DIR) + "/strokes.plist", error);
    ASSERT_TRUE(example) << error;
    ASSERT_EQ(example->strokes.size(), 2u);
    EXPECT_EQ(example->strokes[0].green, 0x9d);
    EXPECT_DOUBLE_EQ(example->strokes[1].width, 12);
}

TEST(AtomicWrite, ReplacesTheFileWholeAndNeverWritesThroughAFilePlantedBesideIt)
{
    TempFolder temp;
    std::string target = temp.path() + "/shot.png", victim = temp.path() + "/victim";
    std::string error;
    ASSERT_TRUE(simdev::writeFileAtomically(victim, "precious", error)) << error;
    // The names a temporary file beside the target could predictably take.
    for (const std::string& planted : { target + ".tmp", target + ".tmp." + std::to_string(getpid()) })
        ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0) << planted;

    ASSERT_TRUE(simdev::writeFileAtomically(target, "first", error)) << error;
    ASSERT_TRUE(simdev::writeFileAtomically(target, "second", error)) << error;
    EXPECT_EQ(simdev::readFile(target), "second");
    EXPECT_EQ(simdev::readFile(victim), "precious");
    size_t files = 0;
    for (auto& entry : std::filesystem::directory_iterator(temp.path()))
        files += entry.path().filename().string().starts_with("shot.png") ? 1 : 0;
    EXPECT_EQ(files, 3u) << "a temporary file was left behind";

    EXPECT_FALSE(simdev::writeFileAtomically(temp.path() + "/no/such/folder/file", "x", error));
    EXPECT_FALSE(error.empty());
}

TEST(FolderCopy, ReplacesTheTargetButNeverItsOwnSourceOrAFolderInsideIt)
{
    TempFolder temp;
    std::string from = temp.path() + "/From.app", to = temp.path() + "/To.app";
    std::string error;
    ASSERT_TRUE(simdev::makeFolders(from + "/sub", error)) << error;
    ASSERT_TRUE(simdev::writeFileAtomically(from + "/sub/file", "bytes", error)) << error;
    ASSERT_TRUE(simdev::makeFolders(to, error)) << error;
    ASSERT_TRUE(simdev::writeFileAtomically(to + "/old", "old", error)) << error;

    ASSERT_TRUE(simdev::copyFolder(from, to, error)) << error;
    EXPECT_EQ(simdev::readFile(to + "/sub/file"), "bytes");
    EXPECT_FALSE(simdev::isFile(to + "/old"));

    for (const std::string& target : { from, from + "/", temp.path() + "/./From.app", from + "/sub/copy" }) {
        error.clear();
        EXPECT_FALSE(simdev::copyFolder(from, target, error)) << target;
        EXPECT_FALSE(error.empty()) << target;
        EXPECT_EQ(simdev::readFile(from + "/sub/file"), "bytes") << target;
    }
}

TEST(StrokeSet, DrawsOnWhiteAtTheGivenScale)
{
    simdev::StrokeSet set;
    set.strokes.push_back({ { { 10, 10 }, { 30, 10 } }, 4, 0, 0, 255 });
    simdev::Bitmap drawing = set.render(80, 40, 2);
    const uint8_t* onStroke = drawing.pixelAt(40, 20);
    const uint8_t* blank = drawing.pixelAt(40, 35);
    EXPECT_EQ(onStroke[0], 0);
    EXPECT_EQ(onStroke[2], 255);
    EXPECT_EQ(blank[0], 255);
    EXPECT_EQ(blank[1], 255);
    EXPECT_EQ(blank[3], 255);
}

TEST(FrameFile, RoundTripsAndRefusesTruncatedFrames)
{
    TempFolder temp;
    std::string path = temp.path() + "/f.frame";
    simdev::Bitmap frame = simdev::Bitmap::filled(3, 2, 1, 2, 3);
    frame.pixelAt(2, 1)[0] = 200;
    std::string error;
    ASSERT_TRUE(simdev::writeFrameFile(path, frame, error)) << error;
    auto back = simdev::readFrameFile(path, 3, 2);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 3u);
    EXPECT_EQ(back->rgba, frame.rgba);
    EXPECT_FALSE(simdev::readFrameFile(path, 2, 3)) << "a frame of another size than the screen's";

    auto bytes = simdev::readFile(path);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(simdev::writeFileAtomically(path, bytes->substr(0, bytes->size() - 1), error));
    EXPECT_FALSE(simdev::readFrameFile(path, 3, 2));
    ASSERT_TRUE(simdev::writeFileAtomically(path, "not a frame at all", error));
    EXPECT_FALSE(simdev::readFrameFile(path, 3, 2));
}

TEST(UnixSocket, WorksUnderFoldersLongerThanASocketAddress)
{
    TempFolder temp;
    std::string folder = temp.path() + "/" + std::string(100, 'x') + "/" + std::string(100, 'y');
    std::string error;
    ASSERT_TRUE(simdev::makeFolders(folder, error)) << error;
    std::string path = folder + "/s.sock";
    int fd = -1;
    EXPECT_EQ(simdev::connectUnix(path, fd, error), simdev::ConnectResult::NobodyListening);

    int listener = simdev::listenUnix(path, error);
    ASSERT_GE(listener, 0) << error;
    ASSERT_EQ(simdev::connectUnix(path, fd, error), simdev::ConnectResult::Connected) << error;
    close(fd);
    close(listener);
    // The file stays, its listener gone: a stale socket.
    EXPECT_EQ(simdev::connectUnix(path, fd, error), simdev::ConnectResult::NobodyListening);
    listener = simdev::listenUnix(path, error);
    EXPECT_GE(listener, 0) << "a stale socket was not replaced: " << error;
    close(listener);
}

} // namespace
