// The demo: two cycles on a device of its own, its pictures and the
// labelled contact sheet, a short report, and a second run that replaces
// the first one's device and nothing else.
#include "DeviceFixture.h"

#include "ContactSheet.h"
#include "Files.h"
#include "StrokeSet.h"

#include <sstream>

namespace e2e {
namespace {

class Demo : public DeviceFixture { };

TEST_F(Demo, TellsTheStoryInOnePictureAndRunsAgainInItsOwnFolder)
{
    std::string out = folder_ + "/demo-out";
    makeRoot("demo-out/device");
    Result first = runCommand({ "demo", "--out", out });
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_LE(std::count(first.out.begin(), first.out.end(), '\n'), 12) << first.out;
    EXPECT_NE(first.out.find("open " + out + "/demo.png"), std::string::npos) << first.out;

    std::map<std::string, simdev::Bitmap> pictures;
    for (const char* name : { "before", "captured", "panel", "after", "demo" }) {
        auto picture = simdev::readPngFile(out + "/" + name + ".png");
        ASSERT_TRUE(picture) << name;
        pictures[name] = *picture;
    }
    EXPECT_TRUE(simdev::isFile(out + "/log.txt"));
    const simdev::Bitmap& before = pictures["before"];
    EXPECT_EQ(pictures["captured"].rgba, before.rgba) << "the second capture shows the drawing";

    // The panel: the drawing over the captured screen.
    auto ink = simdev::StrokeSet::sample(375, 667).strokes.front();
    auto at = simdev::StrokeSet::sampleInkPoint(375, 667);
    uint32_t ix = uint32_t(at.x * 2), iy = uint32_t(at.y * 2);
    EXPECT_TRUE(isMultiplied(before.pixelAt(ix, iy), pictures["panel"].pixelAt(ix, iy), ink.red, ink.green, ink.blue))
        << rgbAt(pictures["panel"], ix, iy);

    // The sheet: the four, in order, each with a caption under it.
    const simdev::Bitmap& sheet = pictures["demo"];
    simdev::SheetCell last = simdev::contactSheetCell(3, before.width, before.height);
    EXPECT_EQ(sheet.width, last.x + last.width + simdev::ContactSheetMargin);
    const char* order[] = { "before", "captured", "panel", "after" };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(order[i]);
        simdev::SheetCell cell = simdev::contactSheetCell(i, before.width, before.height);
        const simdev::Bitmap& picture = pictures[order[i]];
        // The ink point shows the picture's own pixel there, scaled down.
        uint32_t sx = cell.x + uint32_t(ix * simdev::ContactSheetFactor);
        uint32_t sy = cell.y + uint32_t(iy * simdev::ContactSheetFactor);
        EXPECT_TRUE(isSame(sheet.pixelAt(sx, sy), picture.pixelAt(ix, iy), 40))
            << rgbAt(sheet, sx, sy) << " vs " << rgbAt(picture, ix, iy);
        int dark = 0, paper = 0;
        for (uint32_t y = cell.y + cell.height + 2; y < cell.y + cell.height + simdev::ContactSheetCaptionHeight; ++y)
            for (uint32_t x = cell.x; x < cell.x + cell.width; ++x) {
                const uint8_t* p = sheet.pixelAt(x, y);
                dark += p[0] < 100;
                paper += p[0] == simdev::ContactSheetPaper;
            }
        EXPECT_GT(dark, 50) << "no caption";
        EXPECT_GT(paper, dark) << "the caption band is not on the paper";
    }

    // Its own device folder, shut down, is the next run's to replace.
    Result second = runCommand({ "demo", "--out", out });
    EXPECT_EQ(second.status, 0) << second.out << second.err;
}

} // namespace
} // namespace e2e
