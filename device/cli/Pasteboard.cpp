#include "Pasteboard.h"

#include <CoreFoundation/CFHost_np.h>
#include <UIKit/UIPasteboard.h>

namespace simdev {

std::optional<Bitmap> readPasteboard(const DeviceLayout& layout, std::string& error)
{
    CFDeviceRootSet_np(layout.root);
    AutoreleaseScope scope;
    UIImage* image = UIPasteboard::generalPasteboard()->image();
    if (!image || image->pixelWidth() == 0 || image->pixelHeight() == 0) {
        error = "the pasteboard holds no image";
        return std::nullopt;
    }
    return Bitmap::fromPremultiplied(static_cast<uint32_t>(image->pixelWidth()),
                                     static_cast<uint32_t>(image->pixelHeight()), image->pixelAt(0, 0));
}

bool writePasteboard(const DeviceLayout& layout, const Bitmap& picture, std::string& error)
{
    CFDeviceRootSet_np(layout.root);
    AutoreleaseScope scope;
    UIImage* image = UIImage::imageWithPixels_np(picture.width, picture.height, picture.premultiplied(), 1);
    if (!image) {
        error = "the picture cannot be put on the pasteboard";
        return false;
    }
    UIPasteboard* pasteboard = UIPasteboard::generalPasteboard();
    pasteboard->setImage(image);
    // setImage: keeps the old content when it cannot store the new one.
    UIImage* stored = pasteboard->image();
    if (!stored || stored->pixelWidth() != picture.width || stored->pixelHeight() != picture.height) {
        error = "the pasteboard did not take the picture";
        return false;
    }
    return true;
}

} // namespace simdev
