// The live page's frames as the server keeps them: a small patch goes with
// its frame's event, the very bytes /frame.png gives, and a large one only
// at /frame.png.
#include "LiveFrames.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

using namespace simdev;

namespace {

// An empty text gives an empty string. One the decoder refuses gives a marker, so the comparison
// with the patch fails.
std::string fromBase64(const std::string& text)
{
    std::string bytes(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0 || text.size() % 4 != 0)
        return "(not base64)";
    // The decoder counts the padding's bytes too.
    size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    // Eight characters ending in "==" decode to n = 6, and 6 - 2 leaves the 4 real bytes.
    bytes.resize(size_t(n) - padding);
    return bytes;
}

// The event's two lines: what changed, and the patch when it goes too.
std::pair<std::string, std::string> lines(const std::string& event)
{
    size_t end = event.find('\n');
    if (end == std::string::npos)
        return { event, std::string() };
    return { event.substr(0, end), event.substr(end + 1) };
}

// Random colours hardly compress, so the pixel count decides the patch's size; alpha stays 255.
// The same seed gives the same bytes.
std::vector<uint8_t> noise(size_t pixels, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(pixels * 4);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(random());
    return bytes;
}

// One LiveFrames takes the cases in order, so the numbers 1 to 5 that open the expected heads
// depend on the order of the rows.
TEST(LiveFrames, SmallPatchesGoWithTheirEventsAndLargeOnesOnlyByRequest)
{
    LiveFrames frames;
    EXPECT_EQ(frames.event(), "");
    struct Case {
        const char* what;
        std::vector<FrameRect> rects;
        uint32_t seed; // 0: one flat colour
        bool watched;
        const char* head;
        bool inlined;
    } cases[] = {
        { "the first frame, whole and flat", {}, 0, true, "1 300 300 0,0,300,300", true },
        { "a stroke's step in two rectangles",
          { { 4, 5, 3, 2 }, { 10, 20, 6, 1 } },
          1,
          true,
          "2 300 300 4,5,3,2 10,20,6,1",
          true },
        { "noise over the bound", { { 0, 0, 300, 300 } }, 2, true, "3 300 300 0,0,300,300", false },
        { "a small step nobody watched", { { 1, 1, 2, 2 } }, 3, false, "4 300 300 1,1,2,2", false },
        { "a whole noisy frame", {}, 4, true, "5 300 300 0,0,300,300", false },
    };
    for (const Case& c : cases) {
        uint64_t number = 0;
        if (c.rects.empty()) {
            Bitmap screen = Bitmap::filled(300, 300, 200, 100, 50);
            // Seed 0 keeps the flat colour, which compresses well enough for a whole frame to fit
            // under the bound.
            if (c.seed)
                screen.rgba = noise(300 * 300, c.seed);
            number = frames.showWhole(std::move(screen), c.watched);
        } else {
            // Only the changed pixels are handed over: 3 x 2 and 6 x 1 make 12 pixels, so 48
            // bytes.
            size_t pixels = 0;
            for (const FrameRect& r : c.rects)
                pixels += size_t(r.width) * r.height;
            number = frames.showChanged(c.rects, noise(pixels, c.seed), c.watched);
        }
        auto [head, picture] = lines(frames.event());
        EXPECT_EQ(head, c.head) << c.what;
        std::optional<std::string> patch = frames.patch(number);
        // An unwatched frame has an event but no patch. This must stop the test, since the inlined
        // branch dereferences the patch.
        ASSERT_EQ(patch.has_value(), c.watched) << c.what;
        if (c.inlined) {
            EXPECT_LE(patch->size(), PatchInlineMost) << c.what;
            // Compared inside EXPECT_TRUE so that a failure does not print binary data.
            EXPECT_TRUE(fromBase64(picture) == *patch) << c.what;
        } else {
            EXPECT_EQ(picture, "") << c.what;
            // A missing picture has two permitted reasons: no patch was made, or it is over the
            // bound.
            EXPECT_TRUE(!patch || patch->size() > PatchInlineMost) << c.what;
        }
    }
}

} // namespace
