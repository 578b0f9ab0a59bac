// CairoBitmap: a Bitmap's pixels in and out of a cairo image surface, for
// the pictures the device draws with cairo (the home screen, the demo's
// contact sheet, strokes and the panel's notices). Surfaces are
// RGB24: opaque, one native 32-bit word a pixel, 0x00RRGGBB.
#pragma once

#include "Bitmap.h"

#include <cairo.h>

#include <functional>
#include <optional>

namespace simdev {

// A new surface holding the bitmap (alpha dropped); the caller destroys it.
// A surface in an error state when cairo cannot make one that size.
cairo_surface_t* surfaceFromBitmap(const Bitmap& bitmap);
// The surface's pixels, opaque; empty for a surface in an error state.
Bitmap bitmapFromSurface(cairo_surface_t* surface);
// Pixels [x0, x1) × [y0, y1) of a surface (in a good state, the rectangle
// within it) into `rgba`, opaque RGBA rows as wide as the surface, each
// pixel where it is in the surface; the rest of `rgba` is left as it is.
void copySurfaceRect(cairo_surface_t* surface, uint8_t* rgba, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1);

// The picture `draw` makes with cairo over `background` (alpha dropped);
// nullopt when cairo cannot make a surface that size.
std::optional<Bitmap> drawWithCairo(const Bitmap& background, const std::function<void(cairo_t*)>& draw);

} // namespace simdev
