// ScreenConfig: the simulated screen chosen at boot, in points and pixels
// per point. Every host of the device reads it before it makes a window.
#pragma once

#include <CoreFoundation/CFError_np.h>

#include "Bitmap.h"

#include <optional>
#include <string>

namespace simdev {

struct ScreenConfig {
    double widthPoints = 375;
    double heightPoints = 667;
    double scale = 2;

    uint32_t pixelWidth() const;
    uint32_t pixelHeight() const;
    // The factor at which the device's drawings are made: the in-app module
    // decodes them at 2 on a screen of scale 2 and at 1 on any other.
    double drawingScale() const { return scale == 2 ? 2 : 1; }

    // "WxH" in whole points, each 16...4096.
    static std::optional<ScreenConfig> withPoints(const std::string& text, double scale);
    static ScreenConfig read(const std::string& path);
    CFExpected_np<> write(const std::string& path) const;
};

} // namespace simdev
