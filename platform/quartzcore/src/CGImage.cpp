#include <CoreGraphics/CGImage.h>

#include <algorithm>
#include <cstdint>

OBJC_IMPLEMENT(CGImage, NSObject, nullptr)

CGImage* CGImage::createWithPixels(size_t width, size_t height, std::vector<uint8_t> premultipliedRGBA)
{
    if (width == 0 || height == 0 || width > SIZE_MAX / 4 / height
        || premultipliedRGBA.size() != width * height * 4)
        return nullptr;
    // Keep the premultiplied invariant even for careless callers: the
    // blends assume no channel exceeds its alpha.
    for (size_t i = 0; i < premultipliedRGBA.size(); i += 4) {
        uint8_t a = premultipliedRGBA[i + 3];
        for (size_t c = 0; c < 3; ++c)
            premultipliedRGBA[i + c] = std::min(premultipliedRGBA[i + c], a);
    }
    CGImage* image = CGImage::alloc();
    image->width_ = width;
    image->height_ = height;
    image->pixels_ = std::move(premultipliedRGBA);
    return image;
}
