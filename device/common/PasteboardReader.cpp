/*
 * Reads the image on the device's general pasteboard as PNG data and decodes it, giving nullopt
 * when there is none.
 */
#include "PasteboardReader.h"

#include <Foundation/DeviceRoot.h>
#include <UIKit/UIPasteboard.h>

namespace simdev {

std::optional<Bitmap> readPasteboard(const DeviceLayout& layout)
{
    // Set before the pasteboard is asked for.
    device::setRoot(layout.root);
    AutoreleaseScope scope;
    NSData* png = UIPasteboard::generalPasteboard()->imageData_np();
    if (!png)
        return std::nullopt;
    return decodePng(std::string(reinterpret_cast<const char*>(png->bytes()), png->length()));
}

} // namespace simdev
