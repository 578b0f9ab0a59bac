// Pasteboard: the command line's one hold on a device's general pasteboard.
// Both directions go through UIPasteboard's image and setImage:, the same
// messages the action and the panel send, so whatever form the pasteboard
// keeps its content in, the command sees what the apps see.
#pragma once

#include "Bitmap.h"
#include "DeviceLayout.h"

#include <optional>
#include <string>

namespace simdev {

// The image on the pasteboard; an error when it holds none.
CFExpected_np<Bitmap> readPasteboard(const DeviceLayout& layout);
// Puts the picture on the pasteboard in place of what it held.
CFExpected_np<> writePasteboard(const DeviceLayout& layout, const Bitmap& picture);

} // namespace simdev
