// Images: PNG decode at a scale, refusals (no bytes, bad bytes, headers
// over the limits), the PNG round trip, and pattern colours.
#include <UIKit/UIKit.h>

#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace {

struct Image : ::testing::Test {
    AutoreleaseScope pool;
};

std::vector<uint8_t> pixelsOf(const UIImage* image) { return image->cgImage()->copyPixels(); }

// Premultiplied pixels with every byte distinct enough to catch swaps.
std::vector<uint8_t> samplePixels(size_t w, size_t h)
{
    std::vector<uint8_t> px(w * h * 4);
    for (size_t i = 0; i < w * h; ++i) {
        uint8_t a = static_cast<uint8_t>(255 - (i * 37) % 200);
        px[i * 4 + 0] = static_cast<uint8_t>((i * 11) % (a + 1u));
        px[i * 4 + 1] = static_cast<uint8_t>((i * 23 + 5) % (a + 1u));
        px[i * 4 + 2] = a;
        px[i * 4 + 3] = a;
    }
    return px;
}

std::vector<uint8_t> pngBytes(size_t w, size_t h)
{
    NSData* data = UIImagePNGRepresentation(UIImage::imageWithPixels_np(w, h, samplePixels(w, h), 1));
    return data ? data->vector() : std::vector<uint8_t> {};
}

// Rewrites the size in a PNG's header chunk, with a correct checksum, so
// only the size can make the decoder refuse it.
std::vector<uint8_t> withHeaderSize(std::vector<uint8_t> png, uint32_t w, uint32_t h)
{
    // Signature (8), chunk length (4), "IHDR" (4), then width and height.
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    put(16, w);
    put(20, h);
    uint32_t crc = static_cast<uint32_t>(crc32(0, png.data() + 12, 17)); // type + 13 data bytes
    put(29, crc);
    return png;
}

UIImage* decode(const std::vector<uint8_t>& bytes, double scale)
{
    return UIImage::imageWithData_scale(NSData::dataWithBytes(bytes.data(), bytes.size()), scale);
}

TEST_F(Image, DecodesKeepingPixelsWithPointSizeFromTheScale)
{
    std::vector<uint8_t> png = pngBytes(6, 4);
    for (double scale : { 1.0, 2.0 }) {
        UIImage* image = decode(png, scale);
        ASSERT_NE(image, nullptr) << "scale " << scale;
        EXPECT_EQ(image->pixelWidth(), 6u);
        EXPECT_EQ(image->pixelHeight(), 4u);
        EXPECT_EQ(image->scale(), scale);
        EXPECT_EQ(image->size(), CGSizeMake(6 / scale, 4 / scale));
        // The round trip through straight RGBA is exact for every alpha
        // above zero.
        EXPECT_EQ(pixelsOf(image), samplePixels(6, 4));
    }
    // By name, as the loader sends it.
    NSData* data = NSData::dataWithBytes(png.data(), png.size());
    auto* byName = objc_send<UIImage*>(UIImage::class_(), "imageWithData:scale:"_sel, data, 2.0);
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->scale(), 2.0);
}

// A PNG of `samples` as `ihdr` describes them, with a transparent colour
// when one is given, written here with the encoder directly.
std::vector<uint8_t> encodedPng(spng_ihdr ihdr, const std::vector<uint8_t>& samples, spng_trns* trns = nullptr)
{
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    std::vector<uint8_t> out;
    size_t length = 0;
    int error = 0;
    if (spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1) == 0 && spng_set_ihdr(ctx, &ihdr) == 0
        && (trns == nullptr || spng_set_trns(ctx, trns) == 0)
        && spng_encode_image(ctx, samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        auto* png = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &length, &error));
        if (png && error == 0)
            out.assign(png, png + length);
        free(png);
    }
    spng_ctx_free(ctx);
    return out;
}

// A PNG of straight RGBA8 pixels, interlaced or not.
std::vector<uint8_t> straightPng(size_t w, size_t h, const std::vector<uint8_t>& rgba, bool interlaced)
{
    return encodedPng(
        { uint32_t(w), uint32_t(h), 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, uint8_t(interlaced ? 1 : 0) }, rgba);
}

// Decoding premultiplies c · α / 255 rounded, leaves opaque pixels alone and
// says whether the image is opaque, for rows decoded one by one and for
// interlaced images alike.
TEST_F(Image, DecodePremultipliesOnlyWhatIsNotOpaque)
{
    const size_t w = 37, h = 5; // not a whole number of registers a row
    std::vector<uint8_t> straight(w * h * 4), want(straight.size());
    for (size_t i = 0; i < straight.size(); i += 4) {
        uint8_t a = i / 4 % 3 == 0 ? 255 : static_cast<uint8_t>(i * 7 % 256);
        for (size_t c = 0; c < 4; ++c)
            straight[i + c] = c == 3 ? a : static_cast<uint8_t>(i * (c + 3) % 256);
        for (size_t c = 0; c < 3; ++c)
            want[i + c] = static_cast<uint8_t>((straight[i + c] * a * 2 + 255) / 510);
        want[i + 3] = a;
    }
    std::vector<uint8_t> opaque(straight);
    for (size_t i = 3; i < opaque.size(); i += 4)
        opaque[i] = 255;
    for (bool interlaced : { false, true }) {
        SCOPED_TRACE(interlaced ? "interlaced" : "rows in order");
        UIImage* image = decode(straightPng(w, h, straight, interlaced), 1);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(pixelsOf(image), want);
        EXPECT_FALSE(image->cgImage()->isOpaque());
        UIImage* solid = decode(straightPng(w, h, opaque, interlaced), 1);
        ASSERT_NE(solid, nullptr);
        EXPECT_EQ(pixelsOf(solid), opaque);
        EXPECT_TRUE(solid->cgImage()->isOpaque());
    }
}

// An opaque image is written as RGB (colour type 2 in the header) and
// reads back the same; one with any alpha below 255 keeps its alpha (6).
TEST_F(Image, OpaqueImagesAreWrittenWithoutAlpha)
{
    std::vector<uint8_t> opaque = samplePixels(5, 3);
    for (size_t i = 3; i < opaque.size(); i += 4)
        opaque[i] = 255;
    NSData* rgb = UIImagePNGRepresentation(UIImage::imageWithPixels_np(5, 3, opaque, 1));
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->bytes()[25], 2);
    EXPECT_EQ(pixelsOf(decode(rgb->vector(), 1)), opaque);
    NSData* rgba = UIImagePNGRepresentation(UIImage::imageWithPixels_np(5, 3, samplePixels(5, 3), 1));
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(rgba->bytes()[25], 6);
}

// A colour picture without alpha decodes opaque, unless its transparent
// colour (tRNS) appears in it: those pixels come out clear (0, 0, 0, 0).
TEST_F(Image, ColourWithoutAlphaIsOpaqueUnlessItsTransparentColourAppears)
{
    const uint32_t w = 6, h = 2;
    std::vector<uint8_t> rgb(w * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(40 + i * 9);
    auto encode = [&](bool transparentColour) {
        // The colour of the third pixel.
        spng_trns trns {};
        trns.red = rgb[6];
        trns.green = rgb[7];
        trns.blue = rgb[8];
        return encodedPng({ w, h, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0 }, rgb, transparentColour ? &trns : nullptr);
    };
    std::vector<uint8_t> opaque;
    for (size_t i = 0; i < rgb.size(); i += 3)
        opaque.insert(opaque.end(), { rgb[i], rgb[i + 1], rgb[i + 2], 255 });
    UIImage* plain = decode(encode(false), 1);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(pixelsOf(plain), opaque);
    EXPECT_TRUE(plain->cgImage()->isOpaque());
    std::vector<uint8_t> clear(opaque);
    std::fill_n(clear.begin() + 8, 4, 0);
    UIImage* keyed = decode(encode(true), 1);
    ASSERT_NE(keyed, nullptr);
    EXPECT_EQ(pixelsOf(keyed), clear);
    EXPECT_FALSE(keyed->cgImage()->isOpaque());
}

// Pictures of `width` pixels a row, built row by row: a row all one
// colour, or a row of ink (a distinct colour at every pixel).
struct Rows {
    size_t width;
    std::vector<uint8_t> pixels;

    Rows& of(std::array<uint8_t, 4> colour, size_t count = 1)
    {
        for (size_t i = 0; i < width * count; ++i)
            pixels.insert(pixels.end(), colour.begin(), colour.end());
        return *this;
    }
    Rows& ink()
    {
        size_t row = pixels.size() / (width * 4);
        for (size_t x = 0; x < width; ++x)
            pixels.insert(pixels.end(), { uint8_t((x * 40 + row * 7) % 200), uint8_t(x * 3), 30, 200 });
        return *this;
    }
    size_t height() const { return pixels.size() / (width * 4); }
};

constexpr std::array<uint8_t, 4> kWhite { 255, 255, 255, 255 }, kGreen { 40, 200, 60, 255 }, kClear { 0, 0, 0, 0 };

// A decoded picture keeps one row for each run of rows of one colour and
// every other row once, and reads back pixel for pixel what was written:
// rows of different colours, a clear row, a dense picture, the smallest.
TEST_F(Image, DecodedRowsOfOneColourAreKeptOnceAndReadBackExactly)
{
    const size_t w = 9;
    struct Case {
        const char* name;
        Rows picture;
        size_t rowsKept;
    } cases[] = {
        { "paper with ink", Rows { w, {} }.of(kWhite, 40).ink().ink().of(kWhite, 30).ink().of(kWhite, 20), 4 },
        { "runs of colours", Rows { w, {} }.of(kWhite, 3).of(kGreen, 2).of(kWhite).of(kClear, 4).ink().of(kClear), 5 },
        { "dense", Rows { w, {} }.ink().ink().ink().ink(), 4 },
        { "one pixel", Rows { 1, {} }.of(kGreen), 1 },
        { "one row", Rows { w, {} }.ink(), 1 },
        { "one column", Rows { 1, {} }.of(kGreen, 3).of(kWhite).of(kClear, 2), 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t width = c.picture.width, height = c.picture.height();
        NSData* png = UIImagePNGRepresentation(UIImage::imageWithPixels_np(width, height, c.picture.pixels, 1));
        ASSERT_NE(png, nullptr);
        UIImage* image = decode(png->vector(), 1);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(pixelsOf(image), c.picture.pixels);
        const CGImage* cg = image->cgImage();
        EXPECT_EQ(cg->storedBytes_np(), c.rowsKept * width * 4);
        for (size_t y = 0; y < height; ++y) {
            for (size_t x = 0; x < width; ++x)
                ASSERT_EQ(cg->pixelAt(x, y), cg->rowAt(y) + x * 4);
        }
        // Written again from its rows, it makes the very file its dense
        // copy makes.
        std::vector<uint8_t> dense = cg->copyPixels();
        auto fromRows = UIImageEncodeCGImagePNG_np(cg);
        auto fromBlock
            = UIImageEncodePNG_np(width, height, dense.data(), UIImagePixelForm_np::premultiplied, cg->isOpaque());
        ASSERT_TRUE(fromRows && fromBlock);
        EXPECT_EQ(*fromRows, *fromBlock);
        EXPECT_EQ(*fromRows, png->vector());
    }
}

// Drawn by the compositor, a picture whose rows are shared shows the same
// pixels as its dense copy: as contents, and as a pattern multiplied over
// an app, tiled and stretched.
TEST_F(Image, RowsSharedDrawTheSameAsADensePicture)
{
    const size_t w = 6;
    Rows drawing { w, {} };
    drawing.of(kWhite, 3).ink().of(kWhite, 2).of(kGreen).of(kClear).ink().of(kWhite, 2);
    const size_t h = drawing.height();
    NSData* png = UIImagePNGRepresentation(UIImage::imageWithPixels_np(w, h, drawing.pixels, 1));
    ASSERT_NE(png, nullptr);
    UIImage* shared = decode(png->vector(), 1);
    ASSERT_NE(shared, nullptr);
    ASSERT_LT(shared->cgImage()->storedBytes_np(), w * h * 4);
    UIImage* dense = UIImage::imageWithPixels_np(w, h, drawing.pixels, 1);

    Rows app { 2 * w, {} };
    for (size_t y = 0; y < 3 * h; ++y)
        app.ink();
    auto render = [&](UIImage* picture, double patternScale) {
        UIView* window = UIView::alloc()->initWithFrame(CGRectMake(0, 0, 2.0 * w, 3.0 * h));
        UIView* appView = UIView::alloc()->initWithFrame(window->bounds());
        appView->setContentsImage(UIImage::imageWithPixels_np(2 * w, 3 * h, app.pixels, 1));
        UIView* contents = UIView::alloc()->initWithFrame(CGRectMake(1, 2, 1.5 * w, 2.0 * h));
        contents->setContentsImage(picture);
        UIView* filter = UIView::alloc()->initWithFrame(window->bounds());
        UIImage* tile = UIImage::imageWithCGImage_scale(picture->cgImage(), patternScale);
        UIColor* pattern = UIColor::alloc()->initWithPatternImage(tile);
        filter->setBackgroundColor(pattern);
        pattern->release();
        filter->layer()->setCompositingFilter(CAFilter::filterWithType(NSSTR("multiply")));
        window->addSubview(appView);
        window->addSubview(contents);
        window->addSubview(filter);
        CAPixelBuffer out = CARenderLayerTree(window->layer(), 1);
        for (UIView* v : { appView, contents, filter, window })
            v->release();
        return out.rgba;
    };
    for (double patternScale : { 1.0, 0.5, 2.0 }) {
        SCOPED_TRACE("pattern at scale " + std::to_string(patternScale));
        EXPECT_EQ(render(shared, patternScale), render(dense, patternScale));
    }
}

// An image over a store of rows reads each row where its table says, and
// refuses a table that does not fit its store.
TEST_F(Image, RowsFromAStoreAreReadThroughTheirTable)
{
    const size_t w = 3, rowBytes = w * 4;
    auto store = [](size_t bytes) {
        CGImageBytes_np made(static_cast<uint8_t*>(malloc(bytes)));
        for (size_t i = 0; i < bytes; ++i)
            made.get()[i] = static_cast<uint8_t>(i);
        return made;
    };
    struct Case {
        const char* name;
        size_t height, storeBytes;
        std::vector<size_t> offsets;
        bool made;
    } cases[] = {
        { "rows shared", 4, 2 * rowBytes, { rowBytes, 0, rowBytes, rowBytes }, true },
        { "rows in order", 2, 2 * rowBytes, {}, true },
        { "in order, store too small", 3, 2 * rowBytes, {}, false },
        { "a row past the end", 2, 2 * rowBytes, { 0, rowBytes + 4 }, false },
        { "a row short of a store", 1, rowBytes - 4, { 0 }, false },
        { "one offset too few", 3, 2 * rowBytes, { 0, rowBytes }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CGImage* image = CGImage::createWithRows_np(w, c.height, store(c.storeBytes), c.storeBytes, c.offsets, false);
        ASSERT_EQ(image != nullptr, c.made);
        if (!image)
            continue;
        for (size_t y = 0; y < c.height; ++y) {
            size_t at = c.offsets.empty() ? y * rowBytes : c.offsets[y];
            EXPECT_EQ(*image->pixelAt(1, y), at + 4) << "row " << y;
        }
        EXPECT_EQ(image->storedBytes_np(), c.storeBytes);
        image->release();
    }
    EXPECT_EQ(CGImage::createWithRows_np(w, 1, nullptr, rowBytes, {}, false), nullptr);
}

TEST_F(Image, RefusesWhatIsNotADecodablePngWithinTheLimits)
{
    std::vector<uint8_t> png = pngBytes(6, 4);
    std::vector<uint8_t> truncated(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
    std::vector<uint8_t> flipped = png;
    flipped[png.size() - 20] ^= 0xff; // inside the image data or its checksum
    // A byte of the compressed rows themselves, and a file cut just before
    // its last chunk: each caught by a chunk's CRC or by the missing end.
    std::vector<uint8_t> damagedRows = png;
    auto idat = std::search(png.begin(), png.end(), std::begin("IDAT"), std::end("IDAT") - 1);
    ASSERT_NE(idat, png.end());
    damagedRows[static_cast<size_t>(idat - png.begin()) + 8] ^= 0x10;
    std::vector<uint8_t> noEnd(png.begin(), png.end() - 12);
    std::string text = "not a picture at all";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        { "empty", {} },
        { "text", std::vector<uint8_t>(text.begin(), text.end()) },
        { "truncated", truncated },
        { "corrupt", flipped },
        { "damaged rows", damagedRows },
        { "no end chunk", noEnd },
        // Within the total, so only the side limit refuses them.
        { "wider than 16384", withHeaderSize(png, 16385, 1000) },
        { "taller than 16384", withHeaderSize(png, 1000, 16385) },
        { "more than 64 million pixels", withHeaderSize(png, 9000, 9000) },
    };
    EXPECT_EQ(UIImage::imageWithData_scale(nullptr, 1), nullptr);
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.bytes, 1), nullptr) << c.name;
        // Nothing the size of the claimed image was ever allocated.
        EXPECT_LT(UIImageLastDecodeLargestAllocation_np(), 1u << 20) << c.name;
    }
    EXPECT_EQ(decode(png, 0), nullptr);
    EXPECT_EQ(decode(png, -2), nullptr);

    // The side limit itself is allowed.
    UIImage* widest = decode(pngBytes(16384, 1), 1);
    ASSERT_NE(widest, nullptr);
    EXPECT_EQ(widest->pixelWidth(), 16384u);
}

TEST_F(Image, PatternColourNeedsAnImageAndKeepsIt)
{
    long coloursBefore = objc_liveInstanceCount(UIColor::class_());
    EXPECT_EQ(UIColor::alloc()->initWithPatternImage(nullptr), nullptr);
    EXPECT_EQ(objc_liveInstanceCount(UIColor::class_()), coloursBefore);

    UIImage* image = UIImage::imageWithPixels_np(4, 2, samplePixels(4, 2), 2);
    long before = image->retainCount();
    auto* colour = objc_send<UIColor*>(UIColor::alloc(), "initWithPatternImage:"_sel, image);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->retainCount(), 1);
    EXPECT_EQ(colour->patternImage(), image);
    EXPECT_EQ(image->retainCount(), before + 1);
    ASSERT_TRUE(colour->cgColor()->isPattern());
    EXPECT_EQ(colour->cgColor()->patternTileSize(), CGSizeMake(2, 1));
    colour->release();
    EXPECT_EQ(image->retainCount(), before);
}

// A layer's contents are a CGImage, as on the phone: a view hands its layer
// its image's CGImage, and a layer given a UIImage itself draws nothing.
TEST_F(Image, ALayerDrawsACGImageAndAViewGivesItOne)
{
    UIImage* image = UIImage::imageWithPixels_np(2, 2, samplePixels(2, 2), 1);
    UIView* view = UIView::alloc()->initWithFrame(CGRectMake(0, 0, 2, 2));
    view->setContentsImage(image);
    EXPECT_EQ(view->layer()->contents(), reinterpret_cast<id>(image->cgImage()));
    EXPECT_EQ(view->layer()->contentsImage(), image->cgImage());
    view->layer()->setContents(reinterpret_cast<id>(image));
    EXPECT_EQ(view->layer()->contentsImage(), nullptr);
    view->setContentsImage(nullptr);
    EXPECT_EQ(view->layer()->contents(), nullptr);
    view->release();
}

} // namespace
