#include "Files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace simdev {

bool makeFolders(const std::string& path, std::string& error)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec || !fs::is_directory(path)) {
        error = "cannot create folder " + path + ": " + (ec ? ec.message() : "not a folder");
        return false;
    }
    return true;
}

bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string& error)
{
    // A fresh file of an unguessable name: a file or link someone placed
    // beside the target (say in /tmp) is never written through.
    std::string temp = path + ".tmp.XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    fchmod(fd, 0644);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> readFile(const std::string& path, size_t limit)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<size_t>(in.gcount()));
        if (bytes.size() > limit)
            return std::nullopt;
    }
    return bytes;
}

bool copyFile(const std::string& from, const std::string& to, std::string& error)
{
    auto bytes = readFile(from);
    if (!bytes) {
        error = "cannot read " + from;
        return false;
    }
    return writeFileAtomically(to, *bytes, error);
}

bool copyFolder(const std::string& from, const std::string& to, std::string& error)
{
    std::error_code ec;
    if (!fs::is_directory(from, ec)) {
        error = from + " is not a folder";
        return false;
    }
    // Replacing a folder by itself would delete it first, and a copy into
    // its own inside would never end.
    std::error_code sourceError, targetError;
    fs::path canonicalFrom = fs::weakly_canonical(from, sourceError);
    fs::path canonicalTo = fs::weakly_canonical(to, targetError);
    auto [end, inside]
        = std::mismatch(canonicalFrom.begin(), canonicalFrom.end(), canonicalTo.begin(), canonicalTo.end());
    if (!sourceError && !targetError && end == canonicalFrom.end()) {
        error = "cannot copy " + from + " into " + (inside == canonicalTo.end() ? "itself" : to);
        return false;
    }
    fs::remove_all(to, ec);
    if (!makeFolders(to, error))
        return false;
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        fs::path relative = fs::relative(it->path(), from, ec);
        fs::path target = fs::path(to) / relative;
        if (it->is_symlink()) {
            continue;
        } else if (it->is_directory()) {
            if (!makeFolders(target.string(), error))
                return false;
        } else if (it->is_regular_file()) {
            if (!copyFile(it->path().string(), target.string(), error))
                return false;
        }
    }
    if (ec) {
        error = "cannot copy " + from + ": " + ec.message();
        return false;
    }
    return true;
}

bool isFolder(const std::string& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool isFile(const std::string& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::string absolutePath(const std::string& path)
{
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    std::string text = (ec ? fs::path(path) : p).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string executableFolder()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

} // namespace simdev
