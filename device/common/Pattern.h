// The colourful picture an app shows when its bundle has no Default.png,
// also the sample app's Default.png: soft diagonal bands running through
// the hues over a light ground, so every part of the screen is bright
// enough to show a multiplied stroke.
#pragma once

#include "Bitmap.h"

namespace simdev {

Bitmap colourfulPattern(uint32_t width, uint32_t height);
// A calm single-colour fill for the windows after the first, each index
// its own colour.
Bitmap windowFill(uint32_t width, uint32_t height, unsigned index);

} // namespace simdev
