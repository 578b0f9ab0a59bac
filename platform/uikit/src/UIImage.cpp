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
#include <cstring>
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

// The decoded picture's size and whether it is opaque, or why not.
struct DecodedSize {
    size_t width = 0, height = 0;
    bool opaque = false;
};

// Where a decode puts the pixels. `start(size, rowBytes)` is given the
// picture's size before any row is decoded and returns its whole block (or
// null when there is no memory): every byte of the rows kept is written
// before the decode succeeds, so the block needs no zeroing. Rows in order
// are decoded at `next(row)` and, once finished, handed to `keep(row)`; an
// interlaced picture is decoded into the whole block at once and handed to
// `keepAll()`.
//
// One block, every row in its place: what UIImageDecodePNG_np gives.
struct RowsInPlace {
    std::vector<uint8_t>& pixels;
    size_t rowBytes = 0;

    uint8_t* start(size_t size, size_t bytesPerRow)
    {
        rowBytes = bytesPerRow;
        pixels.resize(size);
        return pixels.data();
    }
    uint8_t* next(size_t row) { return pixels.data() + row * rowBytes; }
    void keep(size_t) { }
    void keepAll() { }
};

// An image's rows, where a row all one colour is kept only when its colour
// is not that of the last such row kept: blank paper costs one row, however
// tall and however many strokes cross it. Each row is decoded
// at the end of what is kept so far, so a row that is kept costs no copy
// and one that is not is written over by the next. Pages past the end are
// never written, and the block is shrunk to what was kept at the end.
struct SharedUniformRows {
    static constexpr size_t kNone = SIZE_MAX;
    static constexpr size_t kSamples = 16;
    CGImageBytes_np store;
    std::vector<size_t> offsets;
    size_t rowBytes = 0;
    size_t used = 0;
    size_t size = 0;
    // Where the last row of one colour is kept, if any.
    size_t uniform = kNone;

    uint8_t* start(size_t bytes, size_t bytesPerRow)
    {
        size = bytes;
        rowBytes = bytesPerRow;
        store.reset(static_cast<uint8_t*>(malloc(bytes)));
        // A row of the table for each row, all written by keep.
        offsets.resize(bytes / bytesPerRow);
        return store.get();
    }
    uint8_t* next(size_t) { return store.get() + used; }
    // Every pixel the same as the one after it. A few pixels across the row
    // are looked at first, which turns most rows with ink away before the
    // whole row is compared.
    bool isOneColour(const uint8_t* row) const
    {
        size_t pixels = rowBytes / 4;
        for (size_t i = 1; i <= kSamples; ++i) {
            if (std::memcmp(row, row + (i * (pixels - 1) / kSamples) * 4, 4) != 0)
                return false;
        }
        return std::memcmp(row, row + 4, rowBytes - 4) == 0;
    }
    void keep(size_t row)
    {
        const uint8_t* at = store.get() + used;
        if (isOneColour(at)) {
            if (uniform != kNone && std::memcmp(store.get() + uniform, at, 4) == 0) {
                offsets[row] = uniform;
                return;
            }
            uniform = used;
        }
        offsets[row] = used;
        used += rowBytes;
    }
    void keepAll()
    {
        used = size;
        offsets.clear();
    }

    // The image of the rows kept, or null.
    CGImage* finish(const DecodedSize& decoded)
    {
        if (used == size) {
            // No row shared: the rows lie in order, as in any other image.
            offsets.clear();
        } else if (auto* shrunk = static_cast<uint8_t*>(realloc(store.get(), used))) {
            (void)store.release();
            store.reset(shrunk);
        }
        return CGImage::createWithRows_np(decoded.width, decoded.height, std::move(store), used, std::move(offsets),
                                          decoded.opaque);
    }
};

template <typename Rows>
CFExpected_np<DecodedSize> decodeInto(const uint8_t* bytes, size_t length, UIImagePixelForm_np form, Rows& rows)
{
    largestAllocation = 0;
    if (!bytes || length == 0)
        return CFFailure_np("no bytes");
    spng_alloc alloc { &trackedMalloc, &trackedRealloc, &trackedCalloc, &free };
    // The zlib stream's Adler-32 (a sum over the inflated bytes) is not
    // checked: the CRC-32 of every chunk, over the bytes as stored, is, to
    // the end of the file (below), so a damaged or cut file is refused as
    // before; the sum was about a quarter of a decode.
    SpngContext decoder { spng_ctx_new2(&alloc, SPNG_CTX_IGNORE_ADLER32) };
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
    size_t rowBytes = static_cast<size_t>(ihdr.width) * 4;
    noteAllocation(size);
    uint8_t* pixels = rows.start(size, rowBytes);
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
    if (ihdr.interlace_method == SPNG_INTERLACE_NONE) {
        // Row by row, each finished while the decoder has just written it
        // and it is still in the cache.
        if (int code = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE))
            return failed(code);
        int status = 0;
        spng_row_info row {};
        while ((status = spng_get_row_info(ctx, &row)) == 0) {
            uint8_t* at = rows.next(row.row_num);
            status = spng_decode_row(ctx, at, rowBytes);
            if (status != 0 && status != SPNG_EOI)
                return failed(status);
            out.opaque = finish(at, ihdr.width) && out.opaque;
            rows.keep(row.row_num);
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
        rows.keepAll();
    }
    // The rest of the file, each chunk's CRC checked, to its end.
    if (int code = spng_decode_chunks(ctx))
        return failed(code);
    return out;
}

// Decodes PNG bytes into a premultiplied image, or says why not: straight
// into the image's own store, each run of rows of one colour kept once.
CFExpected_np<CGImage*> decodePNG(const uint8_t* bytes, size_t length)
{
    SharedUniformRows rows;
    auto decoded = decodeInto(bytes, length, UIImagePixelForm_np::premultiplied, rows);
    if (!decoded)
        return CFFailure_np(decoded.error());
    // Premultiplied pixels never have a channel above their alpha.
    CGImage* image = rows.finish(*decoded);
    if (!image)
        return CFFailure_np("the image cannot be made");
    return image;
}

} // namespace

CFExpected_np<UIImageDecodedPNG_np> UIImageDecodePNG_np(const uint8_t* bytes, size_t length, UIImagePixelForm_np form)
{
    std::vector<uint8_t> pixels;
    RowsInPlace rows { pixels };
    auto decoded = decodeInto(bytes, length, form, rows);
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

namespace {

// The PNG writer over rows: `rowAt(y)` is row y's width × 4 bytes of RGBA8
// in `form`. Each row is converted for the file (RGB for an opaque picture,
// straight colour otherwise) into one row's buffer and written, so no copy
// of the whole picture is made.
template <typename RowAt>
std::optional<std::vector<uint8_t>> encodeRows(size_t width, size_t height, RowAt&& rowAt, UIImagePixelForm_np form,
                                               bool opaque)
{
    if (width == 0 || height == 0 || width > CAPixelBufferMaxSide_np || height > CAPixelBufferMaxSide_np)
        return std::nullopt;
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
        || spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0)
        return std::nullopt;
    // An opaque image is written as RGB: its premultiplied colour is its
    // straight colour, and a quarter of the bytes go. Straight RGBA goes to
    // the encoder as it is.
    size_t rowBytes = width * (opaque ? 3 : 4);
    std::vector<uint8_t> converted;
    if (opaque || form == UIImagePixelForm_np::premultiplied)
        converted.resize(rowBytes);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* in = rowAt(y);
        const uint8_t* row = in;
        if (opaque) {
            for (size_t i = 0, o = 0; o < rowBytes; i += 4, o += 3) {
                converted[o] = in[i];
                converted[o + 1] = in[i + 1];
                converted[o + 2] = in[i + 2];
            }
            row = converted.data();
        } else if (form == UIImagePixelForm_np::premultiplied) {
            unpremultiplySpan(in, converted.data(), width);
            row = converted.data();
        }
        int status = spng_encode_row(ctx, row, rowBytes);
        // The last row finishes the file.
        if (status != 0 && !(status == SPNG_EOI && y + 1 == height))
            return std::nullopt;
    }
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

} // namespace

std::optional<std::vector<uint8_t>> UIImageEncodePNG_np(size_t width, size_t height, const uint8_t* pixels,
                                                        UIImagePixelForm_np form, bool opaque)
{
    if (!pixels)
        return std::nullopt;
    return encodeRows(
        width, height, [pixels, width](size_t y) { return pixels + y * width * 4; }, form, opaque);
}

std::optional<std::vector<uint8_t>> UIImageEncodeCGImagePNG_np(const CGImage* image)
{
    if (!image)
        return std::nullopt;
    return encodeRows(
        image->width(), image->height(), [image](size_t y) { return image->rowAt(y); },
        UIImagePixelForm_np::premultiplied, image->isOpaque());
}

NSData* UIImagePNGRepresentation(const UIImage* image)
{
    if (!image)
        return nullptr;
    auto png = UIImageEncodeCGImagePNG_np(image->cgImage());
    return png ? NSData::dataWithVector(std::move(*png)) : nullptr;
}

size_t UIImageLastDecodeLargestAllocation_np() { return largestAllocation; }
