#include <CoreGraphics/CGImage.h>
#include <QuartzCore/CABlend.h>

#include <cstdint>
#include <new>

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

CGImage* CGImage::sized(size_t width, size_t height, bool opaque)
{
    CGImage* image = CGImage::alloc();
    image->width_ = width;
    image->height_ = height;
    image->opaque_ = opaque;
    return image;
}

CGImage* CGImage::createWithPremultipliedPixels_np(size_t width, size_t height, std::vector<uint8_t> pixels,
                                                   bool opaque)
{
    if (!validSize(width, height, pixels.size()))
        return nullptr;
    CGImage* image = sized(width, height, opaque);
    image->pixels_ = std::move(pixels);
    image->data_ = image->pixels_.data();
    return image;
}

CGImage* CGImage::createWithPremultipliedBlock_np(size_t width, size_t height, std::unique_ptr<uint8_t[]> pixels,
                                                  bool opaque)
{
    if (width == 0 || height == 0 || width > SIZE_MAX / 4 / height || !pixels)
        return nullptr;
    CGImage* image = sized(width, height, opaque);
    image->filled_ = std::move(pixels);
    image->data_ = image->filled_.get();
    return image;
}

CGImage* CGImage::createFilledBy_np(size_t width, size_t height, bool opaque,
                                    const std::function<bool(uint8_t* pixels)>& fill)
{
    if (width == 0 || height == 0 || width > SIZE_MAX / 4 / height)
        return nullptr;
    // Default-initialised: fill writes every byte.
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[width * height * 4]);
    if (!pixels || !fill(pixels.get()))
        return nullptr;
    return createWithPremultipliedBlock_np(width, height, std::move(pixels), opaque);
}
