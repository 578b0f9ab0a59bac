// The device's pasteboard as a process outside the platform reads it (the
// command's `pasteboard`, the demo): through UIPasteboard, so it waits, as
// every reader does, for a PNG that a live process is still writing.
#pragma once

#include "Bitmap.h"
#include "DeviceLayout.h"

#include <optional>

namespace simdev {

// The image on the pasteboard of the device at `layout`, or nullopt when
// it holds none (or nothing that decodes). Points the platform at the
// device's root.
std::optional<Bitmap> readPasteboard(const DeviceLayout& layout);

} // namespace simdev
