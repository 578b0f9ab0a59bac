// Test fixtures: a fresh folder removed afterwards, and a device root
// pointed at a fresh folder for the life of a test.
#pragma once

#include <Foundation/DeviceRoot.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <stdlib.h>

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "foundation-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }

    // Writes `bytes` to `relative` under the folder, making folders first.
    std::string write(const std::string& relative, std::string_view bytes) const
    {
        std::filesystem::path file = std::filesystem::path(path_) / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }

private:
    std::string path_;
};

// Points the device root at a fresh folder ("device") inside a temporary
// folder, whose parent stays available for files outside the device.
class TempDevice {
public:
    TempDevice() : saved_(device::root())
    {
        std::filesystem::create_directories(outer_.path() + "/device");
        device::setRoot(outer_.path() + "/device");
    }
    ~TempDevice() { device::setRoot(saved_); }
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
