#include <CoreGraphics/CGImage.h>
#include <QuartzCore/CABlend.h>

#include <cstdint>

OBJC_IMPLEMENT(CGImage, NSObject, nullptr)

namespace {

bool validSize(size_t width, size_t height, size_t bytes)
{
    return width != 0 && height != 0 && width <= SIZE_MAX / 4 / height && bytes == width * height * 4;
}

} // namespace

CGImage* CGImage::createWithPixels(size_t width, size_t height, std::vector<uint8_t> premultipliedRGBA)
{
    if (!validSize(width, height, premultipliedRGBA.size()))
        return nullptr;
    // Keep the premultiplied invariant even for careless callers: the
    // blends assume no channel exceeds its alpha.
    bool opaque = clampToAlphaSpan(premultipliedRGBA.data(), width * height);
    return createWithPremultipliedPixels_np(width, height, std::move(premultipliedRGBA), opaque);
}

CGImage* CGImage::createWithPremultipliedPixels_np(size_t width, size_t height, std::vector<uint8_t> pixels,
                                                   bool opaque)
{
    if (!validSize(width, height, pixels.size()))
        return nullptr;
    CGImage* image = CGImage::alloc();
    image->width_ = width;
    image->height_ = height;
    image->opaque_ = opaque;
    image->pixels_ = std::move(pixels);
    return image;
}
