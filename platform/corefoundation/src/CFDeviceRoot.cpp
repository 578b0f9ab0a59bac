// The device root, which every device path goes through.
#include <CoreFoundation/CFDeviceRoot_np.h>

#include <cstdlib>
#include <vector>

namespace {

std::string trimmed(std::string root)
{
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

std::string& storage()
{
    static std::string value = [] {
        const char* env = std::getenv("INKWISP_DEVICE_ROOT");
        return trimmed(env ? env : "");
    }();
    return value;
}

} // namespace

void CFDeviceRootSet_np(const std::string& root) { storage() = trimmed(root); }

const std::string& CFDeviceRoot_np() { return storage(); }

std::optional<std::string> CFDeviceRootResolve_np(std::string_view devicePath)
{
    const std::string& base = storage();
    if (base.empty() || devicePath.empty() || devicePath.front() != '/')
        return std::nullopt;
    if (devicePath.find('\0') != std::string_view::npos)
        return std::nullopt;

    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= devicePath.size()) {
        size_t slash = devicePath.find('/', start);
        if (slash == std::string_view::npos)
            slash = devicePath.size();
        std::string_view part = devicePath.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts.empty())
                return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }

    // A root of "/" means the device is the host itself.
    std::string out = base == "/" ? std::string() : base;
    for (std::string_view part : parts) {
        out += '/';
        out += part;
    }
    if (out.empty())
        out = "/";
    return out;
}
