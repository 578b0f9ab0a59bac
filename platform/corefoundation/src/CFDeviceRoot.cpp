// The device root, which every device path goes through.
#include <CoreFoundation/CFDeviceRoot_np.h>
#include <CoreFoundation/CFFile_np.h>
#include <CoreFoundation/CFHost_np.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Trailing slashes go so that a path can be appended with one slash: "/dev1//" becomes "/dev1". A
// lone "/" stays, since it means the host itself, and an empty text stays empty, which means there
// is no device.
std::string trimmed(std::string root)
{
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

// The environment is read once, at the first call from any function here; later changes to the
// variable have no effect, while CFDeviceRootSet_np overwrites the same string.
std::string& storage()
{
    static std::string value = [] {
        const char* env = std::getenv("INKWISP_DEVICE_ROOT");
        return trimmed(env ? env : "");
    }();
    return value;
}

// The components of an absolute device path below "/", with "." and empty
// ones dropped and ".." applied; nullopt for a path that is not absolute,
// holds a NUL byte or climbs above "/".
std::optional<std::vector<std::string_view>> components(std::string_view devicePath)
{
    if (devicePath.empty() || devicePath.front() != '/' || devicePath.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The bound is inclusive because a path ending in "/" leaves one last empty part, which is
    // dropped. "/a/../b/" yields "", "a", "..", "b", "" and so the single component "b". The views
    // point into `devicePath`, which must outlive them.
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
    return parts;
}

// Where the kernel has no confined lookup (or a sandbox forbids it): one
// component at a time, following no symbolic link at all, which is
// stricter than the confined lookup.
int openWalking(int rootFd, const std::vector<std::string_view>& parts, int flags)
{
    // A duplicate, so that moving `folder` down the path leaves the caller's descriptor alone.
    CFFileDescriptor_np folder(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    for (size_t i = 0; folder.get() >= 0 && i + 1 < parts.size(); ++i) {
        std::string part(parts[i]);
        int next = ::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            struct stat st { };
            int saved = errno;
            // With these flags a symbolic link fails as "not a directory", so the entry itself is
            // looked at and a link is reported as ELOOP, which the caller explains. The first
            // errno is saved because this lookup can overwrite it.
            bool link = ::fstatat(folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            errno = link ? ELOOP : saved;
            return -1;
        }
        folder.reset(next);
    }
    if (folder.get() < 0)
        return -1;
    // No components means the root folder itself.
    std::string last = parts.empty() ? std::string(".") : std::string(parts.back());
    return ::openat(folder.get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

void CFDeviceRootSet_np(const std::string& root) { storage() = trimmed(root); }

const std::string& CFDeviceRoot_np() { return storage(); }

// Works on text alone: nothing is opened and symbolic links are not examined. With root "/dev1",
// "/var/./log/../run" gives "/dev1/var/run".
std::optional<std::string> CFDeviceRootResolve_np(std::string_view devicePath)
{
    const std::string& base = storage();
    if (base.empty())
        return std::nullopt;
    std::optional<std::vector<std::string_view>> parts = components(devicePath);
    if (!parts)
        return std::nullopt;

    // A root of "/" means the device is the host itself.
    std::string out = base == "/" ? std::string() : base;
    for (std::string_view part : *parts) {
        out += '/';
        out += part;
    }
    // Reached only when the root is "/" and the path names no component.
    if (out.empty())
        out = "/";
    return out;
}

CFExpected_np<int> CFDeviceRootOpen_np(std::string_view devicePath, int flags)
{
    // Sets errno as well as returning the error, so both tell the same cause.
    auto refuse = [](int error, std::string text) -> CFExpected_np<int> {
        errno = error;
        return CFFailure_np(CFError_np::system(error, std::move(text)));
    };
    const std::string& base = storage();
    if (base.empty())
        return refuse(ENOENT, "there is no device");
    std::optional<std::vector<std::string_view>> parts = components(devicePath);
    if (!parts)
        return refuse(EINVAL, "is not an absolute path inside the device");

    CFFileDescriptor_np root(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        return refuse(errno, "the device root " + base + " cannot be opened: " + std::strerror(errno));
    // Kept without a leading slash, because openat ignores its folder for an absolute path.
    // "/var//log" becomes "var/log".
    std::string relative;
    for (std::string_view part : *parts)
        relative += (relative.empty() ? "" : "/") + std::string(part);
    if (relative.empty())
        relative = ".";

    // A device that is the host itself has nothing outside it.
    if (base == "/") {
        int fd = ::openat(root.get(), relative.c_str(), flags | O_CLOEXEC);
        return fd >= 0 ? CFExpected_np<int>(fd) : refuse(errno, std::strerror(errno));
    }
    open_how how {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // Links that stay below the root are followed; absolute ones are refused, even if their target
    // lies inside.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd = static_cast<int>(::syscall(SYS_openat2, root.get(), relative.c_str(), &how, sizeof how));
    // Only these two errors lead to the slower walk; others, such as a missing file, are final.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM))
        fd = openWalking(root.get(), *parts, flags);
    if (fd >= 0)
        return fd;
    int error = errno;
    if (error == EXDEV || error == ELOOP)
        return refuse(error, "a symbolic link on its path leads out of the device root");
    return refuse(error, std::strerror(error));
}
