/*
 * Moves pictures between a device's general pasteboard and Bitmap. Both functions first set the
 * device's root folder and open an autorelease scope, and only then touch UIKit; pixels cross in
 * premultiplied form and Bitmap does the converting.
 */
#include "Pasteboard.h"

#include <CoreFoundation/CFHost_np.h>
#include <UIKit/UIPasteboard.h>

#include <vector>

namespace simdev {

CFExpected_np<Bitmap> readPasteboard(const DeviceLayout& layout)
{
    CFDeviceRootSet_np(layout.root);
    AutoreleaseScope scope;
    UIImage* image = UIPasteboard::generalPasteboard()->image();
    // An image with no width or height counts as no image, so a successful read never gives an
    // empty Bitmap.
    if (!image || image->pixelWidth() == 0 || image->pixelHeight() == 0)
        return CFFailure_np("the pasteboard holds no image");
    std::vector<uint8_t> pixels = image->cgImage()->copyPixels();
    return Bitmap::fromPremultiplied(static_cast<uint32_t>(image->pixelWidth()),
                                     static_cast<uint32_t>(image->pixelHeight()), pixels.data());
}

CFExpected_np<> writePasteboard(const DeviceLayout& layout, const Bitmap& picture)
{
    CFDeviceRootSet_np(layout.root);
    AutoreleaseScope scope;
    UIImage* image = UIImage::imageWithPixels_np(picture.width, picture.height, picture.premultiplied(), 1);
    if (!image)
        return CFFailure_np("the picture cannot be put on the pasteboard");
    UIPasteboard* pasteboard = UIPasteboard::generalPasteboard();
    pasteboard->setImage(image);
    // setImage: keeps the old content when it cannot store the new one.
    UIImage* stored = pasteboard->image();
    // The image was read back because a different size shows that the old one is still there.
    if (!stored || stored->pixelWidth() != picture.width || stored->pixelHeight() != picture.height)
        return CFFailure_np("the pasteboard did not take the picture");
    return {};
}

} // namespace simdev
