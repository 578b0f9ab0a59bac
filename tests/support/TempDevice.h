// A device root pointed at a fresh folder for the life of a test.
#pragma once

#include "TempFolder.h"

#include <CoreFoundation/CFDeviceRoot_np.h>
#include <CoreFoundation/CFHost_np.h>

#include <filesystem>
#include <string>
#include <string_view>

// Points the device root at a fresh folder ("device") inside a temporary
// folder, whose parent stays available for files outside the device.
class TempDevice {
public:
    TempDevice() : outer_("foundation-test"), saved_(CFDeviceRoot_np())
    {
        std::filesystem::create_directories(outer_.path() + "/device");
        CFDeviceRootSet_np(outer_.path() + "/device");
    }
    ~TempDevice() { CFDeviceRootSet_np(saved_); }
    TempDevice(const TempDevice&) = delete;
    TempDevice& operator=(const TempDevice&) = delete;

    std::string root() const { return outer_.path() + "/device"; }
    const TempFolder& outer() const { return outer_; }
    // Writes a file at a device path ("/var/...").
    std::string write(const std::string& devicePath, std::string_view bytes) const
    {
        return outer_.write("device" + devicePath, bytes);
    }

private:
    TempFolder outer_;
    std::string saved_;
};
