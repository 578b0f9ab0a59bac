// The device's own pieces: bundle identifiers the panel accepts, strokes
// files, frame files and sockets under deep folders.
#include "AppCatalog.h"
#include "AppInfo.h"
#include "Bitmap.h"
#include "Files.h"
#include "FrameBuffer.h"
#include "FrameDamage.h"
#include "StrokeSet.h"
#include "Succeeded.h"
#include "TempFolder.h"
#include "UnixSocket.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include <fcntl.h>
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
    ASSERT_TRUE(succeeded(simdev::makeFolders(bundle)));
    auto writeInfo = [&](const std::string& inside) {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                          "<key>CFBundleIdentifier</key><string>com.example.some</string>"
            + inside + "</dict></plist>";
        ASSERT_TRUE(succeeded(simdev::writeFileAtomically(bundle + "/Info.plist", xml)));
    };

    writeInfo("<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key><array><string>Some</string>"
              "</array></dict></array>");
    auto info = simdev::AppInfo::read(bundle);
    ASSERT_TRUE(succeeded(info));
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
    auto deepInfo = simdev::AppInfo::read(bundle);
    EXPECT_FALSE(deepInfo);
    EXPECT_FALSE(messageOf(deepInfo).empty());
}

// Each description is read when it first appears and again only after it
// changed; one that cannot be read is reported once, not on every look.
TEST(AppCatalog, ReadsEachDescriptionOncePerChange)
{
    TempFolder temp;
    auto writeApp = [&](const std::string& folder, const std::string& id, const std::string& name) {
        std::string bundle = temp.path() + "/" + folder;
        ASSERT_TRUE(succeeded(simdev::makeFolders(bundle)));
        ASSERT_TRUE(succeeded(simdev::writeFileAtomically(bundle + "/Info.plist",
                                                          "<plist><dict><key>CFBundleIdentifier</key><string>" + id
                                                              + "</string><key>CFBundleDisplayName</key><string>" + name
                                                              + "</string></dict></plist>")));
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
    ASSERT_TRUE(succeeded(simdev::makeFolders(temp.path() + "/Broken.app")));
    ASSERT_TRUE(succeeded(simdev::writeFileAtomically(temp.path() + "/Broken.app/Info.plist", "<plist><dict>")));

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
        EXPECT_TRUE(succeeded(simdev::writeFileAtomically(path, "<plist>" + body + "</plist>")));
        return path;
    };
    auto good = simdev::StrokeSet::read(
        write("<dict><key>strokes</key><array><dict><key>points</key><array><array><integer>1</integer>"
              "<real>2.5</real></array></array><key>color</key><string>#10ff20</string></dict></array></dict>"));
    ASSERT_TRUE(succeeded(good));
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
        auto read = simdev::StrokeSet::read(write(body));
        EXPECT_FALSE(read) << body;
        EXPECT_FALSE(messageOf(read).empty()) << body;
    }
    // A binary list's string may hold a NUL (a zero UTF-16 unit): the
    // colour is refused, and nothing stops the process.
    {
        plist_t point = plist_new_array();
        plist_array_append_item(point, plist_new_real(1));
        plist_array_append_item(point, plist_new_real(1));
        plist_t points = plist_new_array();
        plist_array_append_item(points, point);
        plist_t stroke = plist_new_dict();
        plist_dict_set_item(stroke, "points", points);
        // Not all ASCII, so written as UTF-16, where a unit may be zero.
        plist_dict_set_item(stroke, "color", plist_new_string("#10ff20Z\xc3\xa9"));
        plist_t strokes = plist_new_array();
        plist_array_append_item(strokes, stroke);
        plist_t root = plist_new_dict();
        plist_dict_set_item(root, "strokes", strokes);
        char* bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(root, &bytes, &length);
        plist_free(root);
        std::string binary(bytes, length);
        std::free(bytes);
        const std::string unitZ("\0Z", 2);
        size_t at = binary.find(unitZ);
        ASSERT_NE(at, std::string::npos);
        binary[at + 1] = '\0';
        std::string path = temp.path() + "/nul.plist";
        ASSERT_TRUE(succeeded(simdev::writeFileAtomically(path, binary)));
        auto read = simdev::StrokeSet::read(path);
        EXPECT_FALSE(read);
        EXPECT_NE(messageOf(read).find("colour is not #rrggbb"), std::string::npos) << messageOf(read);
    }
    auto missing = simdev::StrokeSet::read(temp.path() + "/missing.plist");
    EXPECT_FALSE(missing);
    EXPECT_EQ(messageOf(missing), temp.path() + "/missing.plist does not exist");
    EXPECT_TRUE(!missing && missing.error().noSuchFile());

    // The example the documentation shows is a good file.
    auto example = simdev::StrokeSet::read(std::string(INKWISP_EXAMPLES_DIR) + "/strokes.plist");
    ASSERT_TRUE(succeeded(example));
    ASSERT_EQ(example->strokes.size(), 2u);
    EXPECT_EQ(example->strokes[0].green, 0x9d);
    EXPECT_DOUBLE_EQ(example->strokes[1].width, 12);
}

// A file over a limit is refused with the limit named, not as something
// that is not a property list.
TEST(StrokeFile, NamesTheLimitAFileIsOver)
{
    TempFolder temp;
    auto strokes = [](size_t count, size_t points) {
        std::string point = "<array><real>10.5</real><real>20.25</real></array>", body;
        for (size_t i = 0; i < count; ++i) {
            body += "<dict><key>points</key><array>";
            for (size_t p = 0; p < points; ++p)
                body += point;
            body += "</array><key>width</key><real>4</real></dict>";
        }
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>strokes</key><array>" + body
            + "</array></dict></plist>";
    };
    struct Case {
        size_t strokes, points;
        std::string reason;
    };
    for (const Case& c : { Case { 10000, 4, "holds more than 131072 objects, past the limit of a property list" },
                           Case { 10001, 1, "has more than 10000 strokes" } }) {
        std::string path = temp.path() + "/s.plist";
        ASSERT_TRUE(succeeded(simdev::writeFileAtomically(path, strokes(c.strokes, c.points))));
        auto read = simdev::StrokeSet::read(path);
        EXPECT_FALSE(read);
        EXPECT_EQ(messageOf(read), path + " " + c.reason);
    }
    auto most = simdev::StrokeSet::parse(strokes(10000, 1), "most");
    ASSERT_TRUE(succeeded(most));
    EXPECT_EQ(most->strokes.size(), 10000u);
}

TEST(AtomicWrite, ReplacesTheFileWholeAndNeverWritesThroughAFilePlantedBesideIt)
{
    TempFolder temp;
    std::string target = temp.path() + "/shot.png", victim = temp.path() + "/victim";
    ASSERT_TRUE(succeeded(simdev::writeFileAtomically(victim, "precious")));
    // The names a temporary file beside the target could predictably take.
    for (const std::string& planted : { target + ".tmp", target + ".tmp." + std::to_string(getpid()) })
        ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0) << planted;

    ASSERT_TRUE(succeeded(simdev::writeFileAtomically(target, "first")));
    ASSERT_TRUE(succeeded(simdev::writeFileAtomically(target, "second")));
    EXPECT_EQ(simdev::readFile(target), "second");
    EXPECT_EQ(simdev::readFile(victim), "precious");
    size_t files = 0;
    for (auto& entry : std::filesystem::directory_iterator(temp.path()))
        files += entry.path().filename().string().starts_with("shot.png") ? 1 : 0;
    EXPECT_EQ(files, 3u) << "a temporary file was left behind";

    auto nowhere = simdev::writeFileAtomically(temp.path() + "/no/such/folder/file", "x");
    EXPECT_FALSE(nowhere);
    EXPECT_FALSE(messageOf(nowhere).empty());
}

TEST(FolderCopy, ReplacesTheTargetButNeverItsOwnSourceOrAFolderInsideIt)
{
    TempFolder temp;
    std::string from = temp.path() + "/From.app", to = temp.path() + "/To.app";
    ASSERT_TRUE(succeeded(simdev::makeFolders(from + "/sub")));
    ASSERT_TRUE(succeeded(simdev::writeFileAtomically(from + "/sub/file", "bytes")));
    ASSERT_TRUE(succeeded(simdev::makeFolders(to)));
    ASSERT_TRUE(succeeded(simdev::writeFileAtomically(to + "/old", "old")));

    ASSERT_TRUE(succeeded(simdev::copyFolder(from, to)));
    EXPECT_EQ(simdev::readFile(to + "/sub/file"), "bytes");
    EXPECT_FALSE(simdev::isFile(to + "/old"));

    for (const std::string& target : { from, from + "/", temp.path() + "/./From.app", from + "/sub/copy" }) {
        auto copied = simdev::copyFolder(from, target);
        EXPECT_FALSE(copied) << target;
        EXPECT_FALSE(messageOf(copied).empty()) << target;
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
    ASSERT_TRUE(succeeded(simdev::writeFrameFile(path, frame)));
    auto back = simdev::readFrameFile(path, 3, 2);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 3u);
    EXPECT_EQ(back->rgba, frame.rgba);
    EXPECT_FALSE(simdev::readFrameFile(path, 2, 3)) << "a frame of another size than the screen's";

    auto bytes = simdev::readFile(path);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(succeeded(simdev::writeFileAtomically(path, bytes->substr(0, bytes->size() - 1))));
    EXPECT_FALSE(simdev::readFrameFile(path, 3, 2));
    ASSERT_TRUE(succeeded(simdev::writeFileAtomically(path, "not a frame at all")));
    EXPECT_FALSE(simdev::readFrameFile(path, 3, 2));
}

// The device's PNGs come from the platform's writer: opaque pictures as RGB
// (colour type 2), others as RGBA (6) with their straight colour kept.
TEST(DevicePng, OpaqueAsRgbAndTranslucentKeptExactly)
{
    simdev::Bitmap opaque = simdev::Bitmap::filled(4, 3, 10, 20, 30);
    simdev::Bitmap translucent = opaque;
    translucent.pixelAt(1, 1)[3] = 7;
    translucent.pixelAt(2, 0)[3] = 0;
    translucent.pixelAt(2, 0)[0] = 0;
    for (const auto& [bitmap, colourType] : { std::pair { &opaque, 2 }, std::pair { &translucent, 6 } }) {
        auto png = simdev::encodePng(*bitmap);
        ASSERT_TRUE(png);
        ASSERT_GT(png->size(), 25u);
        EXPECT_EQ(static_cast<uint8_t>((*png)[25]), colourType);
        auto back = simdev::decodePng(*png);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->rgba, bitmap->rgba);
    }
}

// Frames committed through random small changes read back as the whole
// picture the writer holds, from whichever slot is in front.
TEST(FrameBuffer, ChangedRectanglesKeepBothSlotsWhole)
{
    TempFolder temp;
    std::string path = temp.path() + "/f.frame";
    const uint32_t w = 37, h = 23;
    std::vector<uint8_t> pixels(size_t(w) * h * 4, 0);
    for (size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    simdev::FrameBufferWriter writer;
    ASSERT_TRUE(succeeded(writer.open(path, w, h)));
    EXPECT_FALSE(simdev::readFrameBuffer(path, w, h)) << "the buffer is in place before its first frame";
    ASSERT_TRUE(succeeded(writer.commit(pixels.data(), {})));
    std::mt19937 random(7);
    for (int step = 0; step < 40; ++step) {
        std::vector<simdev::FrameRect> changed;
        for (int n = 1 + int(random() % 3); n > 0; --n) {
            simdev::FrameRect r { uint32_t(random() % w), uint32_t(random() % h), 0, 0 };
            r.width = 1 + uint32_t(random() % (w - r.x));
            r.height = 1 + uint32_t(random() % (h - r.y));
            uint8_t value = uint8_t(random());
            for (uint32_t y = r.y; y < r.y + r.height; ++y)
                for (uint32_t x = r.x; x < r.x + r.width; ++x)
                    std::fill_n(&pixels[(size_t(y) * w + x) * 4], 3, value);
            changed.push_back(r);
        }
        ASSERT_TRUE(succeeded(writer.commit(pixels.data(), changed)));
        auto back = simdev::readFrameBuffer(path, w, h);
        ASSERT_TRUE(back) << "step " << step;
        EXPECT_EQ(back->sequence, uint64_t(step) + 2);
        ASSERT_EQ(back->rgba, pixels) << "step " << step;

        // Read inside the changed rectangles, and a band of whole rows.
        changed.push_back({ 0, uint32_t(step) % h, w, 1 + uint32_t(step) % 2 * (h - uint32_t(step) % h - 1) });
        std::vector<uint8_t> pieces, expected;
        for (const simdev::FrameRect& r : changed)
            for (uint32_t y = r.y; y < r.y + r.height; ++y)
                expected.insert(expected.end(), &pixels[(size_t(y) * w + r.x) * 4],
                                &pixels[(size_t(y) * w + r.x + r.width) * 4]);
        auto inside = simdev::readFrameBufferRects(path, w, h, changed, pieces);
        ASSERT_TRUE(inside) << "step " << step << ": " << inside.error().message;
        EXPECT_EQ(*inside, uint64_t(step) + 2);
        ASSERT_EQ(pieces, expected) << "step " << step;
    }
    std::vector<uint8_t> pieces;
    EXPECT_FALSE(simdev::readFrameBufferRects(path, w, h, { { w - 2, 0, 3, 1 } }, pieces))
        << "a rectangle past the edge";
    auto missing = simdev::readFrameBufferRects(temp.path() + "/none.frame", w, h, { { 0, 0, 1, 1 } }, pieces);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().noSuchFile());
}

// What changed, as the device's messages carry it: a few rectangles, all,
// or nothing; text that is not one is refused, and many rectangles are
// kept as the one that bounds them.
TEST(FrameDamage, ReadsItsTextAndRefusesWhatIsNot)
{
    struct Case {
        const char* text;
        bool valid;
        const char* back;
    };
    for (const Case& c : std::vector<Case> {
             { "", true, "" },
             { "all", true, "all" },
             { "1,2,3,4", true, "1,2,3,4" },
             { "1,2,3,4 10,20,30,40", true, "1,2,3,4 10,20,30,40" },
             { "0,0,10,10 2,2,3,3", true, "0,0,10,10" },
             { "1,2,0,4", true, "" },
             { "1,2,3", false, "" },
             { "1,2,3,4,5", false, "" },
             { "1;2;3;4", false, "" },
             { "a,b,c,d", false, "" },
             { "-1,2,3,4", false, "" },
             { "16000,0,1000,1", false, "" },
             { "1,2,3,99999999999", false, "" },
         }) {
        auto damage = simdev::parseDamage(c.text);
        ASSERT_EQ(bool(damage), c.valid) << c.text;
        if (damage) {
            EXPECT_EQ(simdev::formatDamage(*damage), c.back) << c.text;
        }
    }
    simdev::FrameDamage many;
    for (uint32_t i = 0; i <= simdev::FrameDamageRectsMost; ++i)
        many.add(simdev::FrameRect { i * 10, i * 5, 2, 2 });
    EXPECT_EQ(simdev::formatDamage(many), "0,0,162,82");
    auto cut = many.within(100, 50);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].width, 100u);
    EXPECT_EQ(cut[0].height, 50u);
    EXPECT_EQ(simdev::FrameDamage::whole().within(7, 9).at(0).width, 7u);
}

// A reader copying frames while the writer replaces them as fast as it can
// only ever sees whole ones: every pixel of a frame carries that frame's
// number.
TEST(FrameBuffer, AReaderNeverSeesATornFrame)
{
    TempFolder temp;
    std::string path = temp.path() + "/f.frame";
    const uint32_t w = 256, h = 256;
    simdev::FrameBufferWriter writer;
    std::vector<uint8_t> pixels(size_t(w) * h * 4, 0);
    ASSERT_TRUE(succeeded(writer.open(path, w, h)));
    ASSERT_TRUE(succeeded(writer.commit(pixels.data(), {})));
    std::atomic<bool> done { false };
    // The frame changes in bands, bottom first, so a copy made while the
    // reader reads from the top would cross it.
    std::vector<simdev::FrameRect> bands;
    for (uint32_t band = 8; band-- > 0;)
        bands.push_back(simdev::FrameRect { 0, band * h / 8, w, h / 8 });
    std::thread writing([&] {
        for (int frame = 1; frame <= 2000; ++frame) {
            uint32_t word = (uint32_t(frame) * 2654435761u) | 0xff000000u;
            for (size_t i = 0; i < pixels.size(); i += 4)
                std::memcpy(&pixels[i], &word, 4);
            (void)writer.commit(pixels.data(), bands);
        }
        done = true;
    });
    int reads = 0, whole = 0;
    uint64_t last = 0;
    while (!done && reads < 100000) {
        ++reads;
        auto frame = simdev::readFrameBuffer(path, w, h);
        if (!frame)
            continue;
        ++whole;
        EXPECT_GE(frame->sequence, last);
        last = frame->sequence;
        uint32_t first;
        std::memcpy(&first, frame->rgba.data(), 4);
        for (size_t i = 0; i < frame->rgba.size(); i += 4) {
            uint32_t word;
            std::memcpy(&word, &frame->rgba[i], 4);
            if (word != first) {
                ADD_FAILURE() << "a torn frame: pixel " << i / 4 << " differs from the first";
                break;
            }
        }
    }
    writing.join();
    EXPECT_GT(whole, 0);
}

// A large frame under an app that commits back to back, changing only its
// first and last rows each time: thousands of frames land while one is
// copied. Every read still gives a frame, and a whole one: both rows carry
// the same frame's number.
TEST(FrameBuffer, ReadsOfALargeFrameUnderCommitsBackToBackAreWhole)
{
    TempFolder temp;
    std::string path = temp.path() + "/f.frame";
    const uint32_t w = 2048, h = 1536;
    simdev::FrameBufferWriter writer;
    std::vector<uint8_t> pixels(size_t(w) * h * 4, 0x80);
    ASSERT_TRUE(succeeded(writer.open(path, w, h)));
    ASSERT_TRUE(succeeded(writer.commit(pixels.data(), {})));
    const std::vector<simdev::FrameRect> rows { { 0, 0, w, 1 }, { 0, h - 1, w, 1 } };
    std::atomic<bool> done { false };
    std::atomic<uint64_t> commits { 0 };
    std::thread writing([&] {
        for (uint32_t frame = 1; !done; ++frame) {
            uint32_t word = (frame * 2654435761u) | 0xff000000u;
            for (uint32_t y : { 0u, h - 1 })
                for (uint32_t x = 0; x < w; ++x)
                    std::memcpy(&pixels[(size_t(y) * w + x) * 4], &word, 4);
            if (!writer.commit(pixels.data(), rows))
                break;
            ++commits;
        }
    });
    uint64_t last = 0;
    for (int read = 0; read < 30; ++read) {
        auto frame = simdev::readFrameBuffer(path, w, h);
        ASSERT_TRUE(frame) << "read " << read << ": " << frame.error().message;
        EXPECT_GE(frame->sequence, last);
        last = frame->sequence;
        const uint8_t* top = frame->rgba.data();
        const uint8_t* bottom = frame->rgba.data() + size_t(h - 1) * w * 4;
        ASSERT_EQ(std::memcmp(top, bottom, size_t(w) * 4), 0)
            << "read " << read << " is torn: its first and last rows are of different frames";
    }
    done = true;
    writing.join();
    EXPECT_GT(commits.load(), 30u) << "the app did not keep committing";
}

// Whatever is done to the file, the app's next commit makes it a whole
// buffer again with the newest frame, and the app itself never faults.
TEST(FrameBuffer, TheNextCommitMendsADamagedBuffer)
{
    TempFolder temp;
    const uint32_t w = 64, h = 32;
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> spoil;
        bool remade;
    };
    auto zeroHeader = [](const std::string& path) {
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> zeros(4096, 0);
        ASSERT_EQ(pwrite(fd, zeros.data(), zeros.size(), 0), ssize_t(zeros.size()));
        close(fd);
    };
    const Case cases[] = {
        { "truncated", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 0), 0); }, true },
        { "cut short by a page",
          [](const std::string& path) {
              ASSERT_EQ(truncate(path.c_str(), std::filesystem::file_size(path) - 4096), 0);
          },
          true },
        { "its header zeroed", zeroHeader, false },
        { "removed", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }, true },
        { "replaced by another file",
          [](const std::string& path) { ASSERT_TRUE(succeeded(simdev::writeFileAtomically(path, "not a frame"))); },
          true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = temp.path() + "/f.frame";
        simdev::FrameBufferWriter writer;
        std::vector<uint8_t> pixels(size_t(w) * h * 4, 0xff);
        ASSERT_TRUE(succeeded(writer.open(path, w, h)));
        ASSERT_TRUE(succeeded(writer.commit(pixels.data(), {})));
        c.spoil(path);
        if (testing::Test::HasFatalFailure())
            return;
        EXPECT_FALSE(simdev::readFrameBuffer(path, w, h));
        std::fill_n(&pixels[(size_t(5) * w + 7) * 4], 3, 0x20);
        ASSERT_TRUE(succeeded(writer.commit(pixels.data(), { { 7, 5, 1, 1 } })));
        auto back = simdev::readFrameBuffer(path, w, h);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(back->rgba, pixels);
        EXPECT_EQ(writer.remade(), c.remade ? 1u : 0u);
    }
}

// Anything but a buffer of exactly the asked size, with a header that
// agrees, is refused before a pixel is read.
TEST(FrameBuffer, MalformedBuffersAreRefused)
{
    TempFolder temp;
    const uint32_t w = 5, h = 4;
    simdev::Bitmap frame = simdev::Bitmap::filled(w, h, 9, 8, 7);
    struct Case {
        const char* what;
        std::function<void(int fd, off_t size)> spoil;
    };
    auto put32 = [](int fd, off_t at, uint32_t v) { ASSERT_EQ(pwrite(fd, &v, 4, at), 4); };
    std::vector<Case> cases = {
        { "one byte short", [](int fd, off_t size) { ASSERT_EQ(ftruncate(fd, size - 1), 0); } },
        { "one byte long", [](int fd, off_t size) { ASSERT_EQ(ftruncate(fd, size + 1), 0); } },
        { "another magic", [](int fd, off_t) { ASSERT_EQ(pwrite(fd, "NOTFRAME", 8, 0), 8); } },
        { "a header of another width", [&](int fd, off_t) { put32(fd, 8, w + 1); } },
        { "a header of another height", [&](int fd, off_t) { put32(fd, 12, h - 1); } },
        { "a front slot that does not exist", [&](int fd, off_t) { put32(fd, 24, 2); } },
        { "a front slot never finished",
          [&](int fd, off_t) {
              put32(fd, 32, 3);
              put32(fd, 40, 3);
          } },
    };
    for (const Case& c : cases) {
        std::string path = temp.path() + "/f.frame";
        ASSERT_TRUE(succeeded(simdev::writeFrameFile(path, frame)));
        ASSERT_TRUE(simdev::readFrameBuffer(path, w, h)) << c.what;
        int fd = open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        c.spoil(fd, lseek(fd, 0, SEEK_END));
        close(fd);
        EXPECT_FALSE(simdev::readFrameBuffer(path, w, h)) << c.what;
    }
    std::string link = temp.path() + "/link.frame";
    ASSERT_EQ(symlink((temp.path() + "/f.frame").c_str(), link.c_str()), 0);
    EXPECT_FALSE(simdev::readFrameBuffer(link, w, h)) << "a link in the frame's place";
}

TEST(UnixSocket, WorksUnderFoldersLongerThanASocketAddress)
{
    TempFolder temp;
    std::string folder = temp.path() + "/" + std::string(100, 'x') + "/" + std::string(100, 'y');
    ASSERT_TRUE(succeeded(simdev::makeFolders(folder)));
    std::string path = folder + "/s.sock";
    auto nobodyListening
        = [](const CFExpected_np<int>& connected) { return !connected && simdev::nobodyListening(connected.error()); };
    EXPECT_TRUE(nobodyListening(simdev::connectUnix(path)));

    CFExpected_np<int> listener = simdev::listenUnix(path);
    ASSERT_TRUE(succeeded(listener));
    ASSERT_GE(*listener, 0);
    CFExpected_np<int> fd = simdev::connectUnix(path);
    ASSERT_TRUE(succeeded(fd));
    close(*fd);
    close(*listener);
    // The file stays, its listener gone: a stale socket.
    EXPECT_TRUE(nobodyListening(simdev::connectUnix(path)));
    listener = simdev::listenUnix(path);
    EXPECT_TRUE(listener && *listener >= 0) << "a stale socket was not replaced: " << messageOf(listener);
    if (listener)
        close(*listener);
}

} // namespace
