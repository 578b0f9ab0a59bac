// The platform's one PNG codec, through libspng, for images and for the
// device alike. Decoded pixels are RGBA8, premultiplied for an image
// (premultiplySpan: only pixels whose alpha is below 255 change); encoding
// writes straight (un-premultiplied) RGBA8, or RGB for an opaque picture.
#include <UIKit/UIImage.h>

#include "GeometryEncoding.h"

#include <CoreFoundation/CFSystemLog_np.h>
#include <QuartzCore/CABlend.h>

#include <spng.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace {

// The largest chunk the decoder accepts, and the most it keeps of the
// chunks it does not need. Text and unknown chunks of a drawing are small.
constexpr size_t kChunkSizeLimit = 16u * 1024u * 1024u;
constexpr size_t kChunkCacheLimit = 64u * 1024u * 1024u;

// Per thread, as any thread may decode.
thread_local size_t largestAllocation = 0;

void noteAllocation(size_t bytes) { largestAllocation = std::max(largestAllocation, bytes); }

void* trackedMalloc(size_t size)
{
    noteAllocation(size);
    return malloc(size);
}

void* trackedRealloc(void* p, size_t size)
{
    noteAllocation(size);
    return realloc(p, size);
}

void* trackedCalloc(size_t count, size_t size)
{
    noteAllocation(count * size);
    return calloc(count, size);
}

// Frees a decoder or encoder context when the scope ends.
struct SpngContext {
    spng_ctx* ctx;
    ~SpngContext() { spng_ctx_free(ctx); }
};

// The pixels a decode writes into, from `allocate(size)`: every byte of
// them is written before the decode succeeds, so they need no zeroing.
// The decoded picture's size and whether it is opaque, or why not.
struct DecodedSize {
    size_t width = 0, height = 0;
    bool opaque = false;
};

template <typename Allocate>
CFExpected_np<DecodedSize> decodeInto(const uint8_t* bytes, size_t length, UIImagePixelForm_np form,
                                      Allocate&& allocate)
{
    largestAllocation = 0;
    if (!bytes || length == 0)
        return CFFailure_np("no bytes");
    spng_alloc alloc { &trackedMalloc, &trackedRealloc, &trackedCalloc, &free };
    SpngContext decoder { spng_ctx_new2(&alloc, 0) };
    if (!decoder.ctx)
        return CFFailure_np(CFError_np::system(ENOMEM, "no memory for a decoder"));
    spng_ctx* ctx = decoder.ctx;
    auto failed = [](int code) { return CFFailure_np(spng_strerror(code)); };
    if (int code = spng_set_image_limits(ctx, CAPixelBufferMaxSide_np, CAPixelBufferMaxSide_np))
        return failed(code);
    if (int code = spng_set_chunk_limits(ctx, kChunkSizeLimit, kChunkCacheLimit))
        return failed(code);
    if (int code = spng_set_png_buffer(ctx, bytes, length))
        return failed(code);
    // The header is checked before anything is allocated for the pixels:
    // the side limit by the decoder, the total here.
    spng_ihdr ihdr {};
    if (int code = spng_get_ihdr(ctx, &ihdr))
        return failed(code);
    if (static_cast<uint64_t>(ihdr.width) * ihdr.height > UIImageMaxPixels)
        return CFFailure_np("more than " + std::to_string(UIImageMaxPixels) + " pixels");
    size_t size = 0;
    if (int code = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size))
        return failed(code);
    noteAllocation(size);
    uint8_t* pixels = allocate(size);
    if (!pixels)
        return CFFailure_np(CFError_np::system(ENOMEM, "no memory for the pixels"));
    DecodedSize out { ihdr.width, ihdr.height, true };
    bool premultiply = form == UIImagePixelForm_np::premultiplied;
    // A grey or colour picture without a transparent colour (tRNS) decodes
    // to alpha 255 everywhere: nothing to premultiply and nothing to look
    // at. The drawing panel writes its opaque drawings so.
    spng_trns trns {};
    bool noAlpha = (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE || ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR)
        && spng_get_trns(ctx, &trns) == SPNG_ECHUNKAVAIL;
    // Premultiplying leaves opaque pixels alone and tells whether all were;
    // straight pixels are only looked at for that.
    auto finish = [premultiply, noAlpha](uint8_t* at, size_t count) {
        if (noAlpha)
            return true;
        if (premultiply)
            return premultiplySpan(at, count);
        for (size_t i = 0; i < count; ++i) {
            if (at[i * 4 + 3] != 255)
                return false;
        }
        return true;
    };
    size_t rowBytes = static_cast<size_t>(ihdr.width) * 4;
    if (ihdr.interlace_method == SPNG_INTERLACE_NONE) {
        // Row by row, each finished while the decoder has just written it
        // and it is still in the cache.
        if (int code = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE))
            return failed(code);
        int status = 0;
        spng_row_info row {};
        while ((status = spng_get_row_info(ctx, &row)) == 0) {
            uint8_t* at = pixels + static_cast<size_t>(row.row_num) * rowBytes;
            status = spng_decode_row(ctx, at, rowBytes);
            if (status != 0 && status != SPNG_EOI)
                return failed(status);
            out.opaque = finish(at, ihdr.width) && out.opaque;
            if (status == SPNG_EOI)
                break;
        }
        if (status != SPNG_EOI)
            return failed(status);
    } else {
        // Interlaced rows arrive in several passes: finish at the end.
        if (int code = spng_decode_image(ctx, pixels, size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
            return failed(code);
        out.opaque = finish(pixels, size / 4);
    }
    return out;
}

// Decodes PNG bytes into a premultiplied image, or says why not: straight
// into the image's own block, which the decode fills whole.
CFExpected_np<CGImage*> decodePNG(const uint8_t* bytes, size_t length)
{
    std::unique_ptr<uint8_t[]> block;
    auto decoded = decodeInto(bytes, length, UIImagePixelForm_np::premultiplied, [&](size_t size) {
        block.reset(new (std::nothrow) uint8_t[size]);
        return block.get();
    });
    if (!decoded)
        return CFFailure_np(decoded.error());
    // Premultiplied pixels never have a channel above their alpha.
    CGImage* image
        = CGImage::createWithPremultipliedBlock_np(decoded->width, decoded->height, std::move(block), decoded->opaque);
    if (!image)
        return CFFailure_np("the image cannot be made");
    return image;
}

} // namespace

CFExpected_np<UIImageDecodedPNG_np> UIImageDecodePNG_np(const uint8_t* bytes, size_t length, UIImagePixelForm_np form)
{
    std::vector<uint8_t> pixels;
    auto decoded = decodeInto(bytes, length, form, [&](size_t size) {
        pixels.resize(size);
        return pixels.data();
    });
    if (!decoded)
        return CFFailure_np(decoded.error());
    return UIImageDecodedPNG_np { decoded->width, decoded->height, std::move(pixels), decoded->opaque };
}

namespace {

id imageWithDataScaleImp(id, SEL, id data, double scale)
{
    return reinterpret_cast<id>(UIImage::imageWithData_scale(reinterpret_cast<NSData*>(data), scale));
}
id cgImageImp(id self, SEL) { return reinterpret_cast<UIImage*>(self)->cgImage(); }
double scaleImp(id self, SEL) { return reinterpret_cast<UIImage*>(self)->scale(); }
CGSize sizeImp(id self, SEL) { return reinterpret_cast<UIImage*>(self)->size(); }

void setupUIImage(Class cls)
{
    class_addMethod(cls, "CGImage"_sel, imp_cast(&cgImageImp), "^v@:");
    class_addMethod(cls, "scale"_sel, imp_cast(&scaleImp), "d@:");
    class_addMethod(cls, "size"_sel, imp_cast(&sizeImp), ENCODE_CGSIZE "@:");
    class_addMethod(object_getClass(reinterpret_cast<id>(cls)), "imageWithData:scale:"_sel,
                    imp_cast(&imageWithDataScaleImp), "@@:@d");
}

} // namespace

OBJC_IMPLEMENT(UIImage, NSObject, &setupUIImage)

UIImage::~UIImage()
{
    if (image_)
        image_->release();
}

UIImage* UIImage::imageWithCGImage_scale(CGImage* image, double scale)
{
    if (!image || !CAScaleIsUsable_np(scale))
        return nullptr;
    UIImage* result = UIImage::alloc();
    objc_assign(result->image_, image);
    result->scale_ = scale;
    result->autorelease();
    return result;
}

UIImage* UIImage::imageWithData_scale(const NSData* data, double scale)
{
    largestAllocation = 0;
    if (!data || data->length() == 0 || !CAScaleIsUsable_np(scale))
        return nullptr;
    CFExpected_np<CGImage*> image = decodePNG(data->bytes(), data->length());
    if (!image) {
        // Bytes read from a file are named, so a refused drawing says which
        // file and why; bytes from elsewhere are the caller's to report.
        if (!data->sourcePath_np().empty())
            CFSystemLogWrite_np("UIImage: " + data->sourcePath_np() + " not decoded: " + image.error().message);
        return nullptr;
    }
    UIImage* result = imageWithCGImage_scale(*image, scale);
    (*image)->release();
    return result;
}

UIImage* UIImage::imageWithPixels_np(size_t width, size_t height, std::vector<uint8_t> premultipliedRGBA, double scale)
{
    if (!CAScaleIsUsable_np(scale))
        return nullptr;
    CGImage* image = CGImage::createWithPixels(width, height, std::move(premultipliedRGBA));
    if (!image)
        return nullptr;
    UIImage* result = imageWithCGImage_scale(image, scale);
    image->release();
    return result;
}

CGSize UIImage::size() const
{
    return CGSize { static_cast<double>(pixelWidth()) / scale_, static_cast<double>(pixelHeight()) / scale_ };
}

std::optional<std::vector<uint8_t>> UIImageEncodePNG_np(size_t width, size_t height, const uint8_t* pixels,
                                                        UIImagePixelForm_np form, bool opaque)
{
    if (!pixels || width == 0 || height == 0 || width > CAPixelBufferMaxSide_np || height > CAPixelBufferMaxSide_np)
        return std::nullopt;
    size_t count = width * height;
    // An opaque image is written as RGB: its premultiplied colour is its
    // straight colour, and a quarter of the bytes go. Straight RGBA goes to
    // the encoder as it is.
    std::vector<uint8_t> converted;
    const uint8_t* rows = pixels;
    if (opaque) {
        converted.resize(count * 3);
        for (size_t i = 0, o = 0; i < count * 4; i += 4, o += 3) {
            converted[o] = pixels[i];
            converted[o + 1] = pixels[i + 1];
            converted[o + 2] = pixels[i + 2];
        }
        rows = converted.data();
    } else if (form == UIImagePixelForm_np::premultiplied) {
        converted.resize(count * 4);
        unpremultiplySpan(pixels, converted.data(), count);
        rows = converted.data();
    }
    size_t bytes = count * (opaque ? 3 : 4);
    SpngContext encoder { spng_ctx_new(SPNG_CTX_ENCODER) };
    if (!encoder.ctx)
        return std::nullopt;
    spng_ctx* ctx = encoder.ctx;
    spng_ihdr ihdr {};
    ihdr.width = static_cast<uint32_t>(width);
    ihdr.height = static_cast<uint32_t>(height);
    ihdr.bit_depth = 8;
    ihdr.color_type = opaque ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    // Measured on screens and drawings of 750 x 1334 (the "up" filter on
    // every row, deflate level 1): about 6x faster than the library's
    // defaults (a filter chosen per row, level 6) for files about twice
    // their size, still tens of kilobytes for a screen of flat colour.
    if (spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1) != 0 || spng_set_ihdr(ctx, &ihdr) != 0
        || spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP) != 0
        || spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1) != 0
        || spng_encode_image(ctx, rows, bytes, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0)
        return std::nullopt;
    size_t length = 0;
    int error = 0;
    void* png = spng_get_png_buffer(ctx, &length, &error);
    if (!png || error != 0) {
        free(png);
        return std::nullopt;
    }
    std::vector<uint8_t> out(static_cast<const uint8_t*>(png), static_cast<const uint8_t*>(png) + length);
    free(png);
    return out;
}

NSData* UIImagePNGRepresentation(const UIImage* image)
{
    if (!image)
        return nullptr;
    const CGImage* cg = image->cgImage();
    auto png = UIImageEncodePNG_np(cg->width(), cg->height(), cg->pixels().data(), UIImagePixelForm_np::premultiplied,
                                   cg->isOpaque());
    return png ? NSData::dataWithVector(std::move(*png)) : nullptr;
}

size_t UIImageLastDecodeLargestAllocation_np() { return largestAllocation; }
