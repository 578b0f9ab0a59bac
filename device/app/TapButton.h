// TapButton: the sample app's button. A plain view that takes touches and,
// like a control's touch-up-inside, changes colour when a touch that began
// on it ends on it, then says so in the log ("button tapped: COLOUR").
// Two colours, in turn, starting with the first.
#pragma once

#include <CoreGraphics/CGGeometry_np.h>

class UIView;

namespace simdev {

struct TapButtonColour {
    const char* name;
    double red, green, blue;
};

inline constexpr TapButtonColour TapButtonColours[2] = {
    { "orange", 0.94, 0.55, 0.12 },
    { "teal", 0.10, 0.62, 0.55 },
};

// Adds the button to `parent` at `frame`.
void addTapButton(UIView* parent, CGRect frame);

} // namespace simdev
