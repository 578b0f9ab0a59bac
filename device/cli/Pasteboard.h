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

// The image on the pasteboard; nullopt with `error` set when it holds none.
std::optional<Bitmap> readPasteboard(const DeviceLayout& layout, std::string& error);
// Puts the picture on the pasteboard in place of what it held.
bool writePasteboard(const DeviceLayout& layout, const Bitmap& picture, std::string& error);

} // namespace simdev
