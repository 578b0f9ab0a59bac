/*
 * Creates images of four-byte premultiplied pixels from a vector, a raw buffer with optional row
 * offsets, or a callback that fills fresh memory. Each route checks the dimensions and byte counts
 * before sized allocates the object, so a refusal returns null with no image made. data_ then
 * points into whichever storage the image holds, pixels_ or store_, and copyPixels reads the rows
 * back through rowAt whatever their layout.
 */
#include <CoreGraphics/CGImage.h>
#include <QuartzCore/CABlend.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

OBJC_IMPLEMENT(CGImage, NSObject, nullptr)

void CGImageFree_np::operator()(uint8_t* bytes) const { std::free(bytes); }

namespace {

// Dividing avoids the overflow that width * height * 4 could hit; the zero tests run first, so
// height is a valid divisor.
bool validSize(size_t width, size_t height) { return width != 0 && height != 0 && width <= SIZE_MAX / 4 / height; }

bool validSize(size_t width, size_t height, size_t bytes)
{
    return validSize(width, height) && bytes == width * height * 4;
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
    // Taken from the member, since the parameter has been moved from. data_ borrows the vector's
    // buffer, so resizing pixels_ later could leave it dangling.
    image->data_ = image->pixels_.data();
    image->storedBytes_ = image->pixels_.size();
    return image;
}

CGImage* CGImage::createWithRows_np(size_t width, size_t height, CGImageBytes_np store, size_t storeBytes,
                                    std::vector<size_t> rowOffsets, bool opaque)
{
    if (!store || !validSize(width, height))
        return nullptr;
    size_t rowBytes = width * 4;
    // No offsets means tightly packed rows, so the store must match the image size exactly.
    if (rowOffsets.empty()) {
        if (storeBytes != rowBytes * height)
            return nullptr;
    } else {
        // Ensures that storeBytes - rowBytes below cannot wrap. For width 2, rowBytes is 8, so a
        // 24-byte store accepts offsets up to 16. Offsets may repeat, letting rows share bytes.
        if (rowOffsets.size() != height || storeBytes < rowBytes)
            return nullptr;
        for (size_t offset : rowOffsets) {
            if (offset > storeBytes - rowBytes)
                return nullptr;
        }
    }
    CGImage* image = sized(width, height, opaque);
    image->store_ = std::move(store);
    image->data_ = image->store_.get();
    image->storedBytes_ = storeBytes;
    image->rowOffsets_ = std::move(rowOffsets);
    return image;
}

CGImage* CGImage::createFilledBy_np(size_t width, size_t height, bool opaque,
                                    const std::function<bool(uint8_t* pixels)>& fill)
{
    if (!validSize(width, height))
        return nullptr;
    // Not zeroed: fill writes every byte.
    size_t bytes = width * height * 4;
    CGImageBytes_np pixels(static_cast<uint8_t*>(std::malloc(bytes)));
    if (!pixels || !fill(pixels.get()))
        return nullptr;
    return createWithRows_np(width, height, std::move(pixels), bytes, {}, opaque);
}

std::vector<uint8_t> CGImage::copyPixels() const
{
    size_t rowBytes = width_ * 4;
    std::vector<uint8_t> out(rowBytes * height_);
    for (size_t y = 0; y < height_; ++y)
        std::memcpy(out.data() + y * rowBytes, rowAt(y), rowBytes);
    return out;
}
