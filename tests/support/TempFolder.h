// A fresh folder for one test, removed with everything in it when the
// fixture goes out of scope, so a failed assertion leaves nothing behind
// either (unless the test asks to keep it).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <stdlib.h>

class TempFolder {
public:
    // A new folder "<prefix>-XXXXXX" in the system's temporary folder; its
    // path is empty when none could be made.
    explicit TempFolder(std::string_view prefix = "inkwisp-test")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempFolder()
    {
        if (path_.empty() || kept_)
            return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }

    // Leaves the folder in place, for a test that shows what a failure left.
    void keep() { kept_ = true; }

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
    bool kept_ = false;
};
