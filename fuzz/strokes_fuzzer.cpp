// Strokes files, as the drawing panel reads them with `panel --strokes`,
// from memory: the file reader hands the same bytes to the same parser. A
// set that reads is drawn, small, as the panel would draw it.
#include "FuzzSupport.h"

#include "StrokeSet.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto strokes = simdev::StrokeSet::parse(std::string(reinterpret_cast<const char*>(data), size), "strokes");
    if (!strokes) {
        FUZZ_CHECK(!strokes.error().message.empty(), "a refused strokes file gave no reason");
        return 0;
    }
    FUZZ_CHECK(strokes->strokes.size() <= simdev::MaxStrokes, "more strokes read than a file may hold");
    for (const simdev::Stroke& stroke : strokes->strokes)
        FUZZ_CHECK(!stroke.points.empty() && stroke.width > 0, "a stroke read without points or width");
    simdev::Bitmap picture = strokes->render(48, 64, 0.125);
    FUZZ_CHECK(picture.width == 48 && picture.height == 64, "the drawing has another size than asked");
    return 0;
}
