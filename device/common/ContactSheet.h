// ContactSheet: pictures of one size side by side on a light sheet, each
// scaled by ContactSheetFactor and captioned under it, for the demo's
// demo.png. Drawn with cairo; written by the caller with the project's PNG
// writer.
#pragma once

#include "Bitmap.h"

#include <cstdint>
#include <string>
#include <vector>

namespace simdev {

inline constexpr double ContactSheetFactor = 0.5;
inline constexpr uint32_t ContactSheetMargin = 24;
inline constexpr uint32_t ContactSheetCaptionHeight = 64;
inline constexpr uint8_t ContactSheetPaper = 244;

struct SheetPicture {
    const Bitmap* picture;
    std::string caption;
};

// Where the picture at `index` lies on a sheet of pictures `width` x
// `height` pixels each; its caption is in the band of
// ContactSheetCaptionHeight pixels under it.
struct SheetCell {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};
SheetCell contactSheetCell(size_t index, uint32_t width, uint32_t height);

// Empty when the pictures are not all of one size.
Bitmap contactSheet(const std::vector<SheetPicture>& pictures);

} // namespace simdev
