// PNG drawings through UIImage's decoder at the scales the in-app module
// picks, then made into the pattern colour a filter view paints.
#include "FuzzSupport.h"

#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AutoreleaseScope scope;
    NSData* bytes = NSData::dataWithBytes(data, size);
    for (double scale : { 1.0, 2.0 }) {
        UIImage* image = UIImage::imageWithData_scale(bytes, scale);
        if (!image)
            continue;
        size_t width = image->pixelWidth(), height = image->pixelHeight();
        FUZZ_CHECK(width > 0 && height > 0, "a decoded image is empty");
        FUZZ_CHECK(width <= CAPixelBufferMaxSide_np && height <= CAPixelBufferMaxSide_np,
                   "a decoded image is over the side limit");
        FUZZ_CHECK(uint64_t(width) * height <= UIImageMaxPixels, "a decoded image is over the pixel limit");
        // Every row is there, wherever it is kept: its first and last
        // pixels are read.
        for (size_t y = 0; y < height; ++y) {
            volatile uint8_t first = image->pixelAt(0, y)[3];
            volatile uint8_t last = image->pixelAt(width - 1, y)[3];
            (void)first;
            (void)last;
        }
        UIColor* colour = UIColor::alloc()->initWithPatternImage(image);
        FUZZ_CHECK(colour != nullptr, "a decoded image makes no pattern colour");
        colour->release();
    }
    return 0;
}
