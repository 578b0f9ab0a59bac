/*
 * Reads, writes and copies files so that a change is prepared under temporary names and then
 * renamed into place. Single files go through the CFFile_np calls, while copyFolder and
 * writeFilesTogether apply the same idea to several files and add their own steps for putting
 * things back. copyFolder works by path and builds on makeFolders and copyFile. writeFilesTogether
 * works through a descriptor of the target folder, which openFolderBeneath reaches one path part
 * at a time.
 */
#include "Files.h"

#include <CoreFoundation/CFFile_np.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace simdev {

CFError_np systemError(const std::string& doing, int code)
{
    return CFError_np::system(code, doing + std::strerror(code));
}

CFExpected_np<> makeFolders(const std::string& path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    // A path that exists as something other than a folder is reported as ENOTDIR when ec itself
    // holds no error.
    if (ec || !fs::is_directory(path))
        return CFFailure_np(CFError_np::system(
            ec ? ec.value() : ENOTDIR, "cannot create folder " + path + ": " + (ec ? ec.message() : "not a folder")));
    return {};
}

CFExpected_np<> writeFileAtomically(const std::string& path, std::string_view bytes)
{
    CFExpected_np<> written = CFFileReplaceAtPath_np(path, bytes.data(), bytes.size(), CFFileSync_np::file);
    if (!written)
        return CFFailure_np(written.error().prefixed("cannot write " + path + ": "));
    return {};
}

std::optional<std::string> readFile(const std::string& path, size_t limit)
{
    CFExpected_np<std::vector<uint8_t>> read = CFFileReadPath_np(path, limit);
    if (!read)
        return std::nullopt;
    return std::string(read->begin(), read->end());
}

CFExpected_np<> copyFile(const std::string& from, const std::string& to)
{
    // The whole file is held in memory, and readFile's default limit applies, so a file over 256
    // MiB is reported as one that cannot be read.
    auto bytes = readFile(from);
    if (!bytes)
        return CFFailure_np("cannot read " + from);
    return writeFileAtomically(to, *bytes);
}

CFExpected_np<> copyFolder(const std::string& from, const std::string& to)
{
    std::error_code ec;
    if (!fs::is_directory(from, ec))
        return CFFailure_np(CFError_np::system(ENOTDIR, from + " is not a folder"));
    // Replacing a folder by itself would delete it first, and a copy into
    // its own inside would never end.
    std::error_code sourceError, targetError;
    // Resolves links and dots but accepts a target that does not exist yet, so two spellings of
    // one folder compare equal.
    fs::path canonicalFrom = fs::weakly_canonical(from, sourceError);
    fs::path canonicalTo = fs::weakly_canonical(to, targetError);
    // Compares whole path parts. For /a/b and /a/b/c the first path runs out, so the copy is
    // refused; /a/b and /a/bc differ at the second name and pass.
    auto [end, inside]
        = std::mismatch(canonicalFrom.begin(), canonicalFrom.end(), canonicalTo.begin(), canonicalTo.end());
    if (!sourceError && !targetError && end == canonicalFrom.end())
        return CFFailure_np("cannot copy " + from + " into " + (inside == canonicalTo.end() ? "itself" : to));
    // The copy is made beside the target and swapped in only when whole, so
    // a failed copy leaves what `to` held as it was.
    fs::path parent = fs::path(absolutePath(to)).parent_path();
    std::string temp = (parent / ".copy-XXXXXX").string();
    if (!mkdtemp(temp.data()))
        return CFFailure_np(systemError("cannot copy " + from + " to " + to + ": "));
    // Callers build the error before this runs, so its clean-up cannot change the errno they
    // report.
    auto failed = [&](CFError_np error) {
        fs::remove_all(temp, ec);
        return CFFailure_np(std::move(error));
    };
    // An error in stepping ends the loop and is caught by the test of ec after it.
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        fs::path relative = fs::relative(it->path(), from, ec);
        fs::path target = fs::path(temp) / relative;
        // Tested first, because is_directory and is_regular_file follow links and would copy what
        // the link points to.
        if (it->is_symlink()) {
            continue;
        } else if (it->is_directory()) {
            // The walk gives a folder before its contents, so the files inside find it made, and
            // empty folders are copied too.
            if (CFExpected_np<> made = makeFolders(target.string()); !made)
                return failed(made.error());
        } else if (it->is_regular_file()) {
            if (CFExpected_np<> copied = copyFile(it->path().string(), target.string()); !copied)
                return failed(copied.error());
        }
    }
    if (ec)
        return failed(CFError_np::system(ec.value(), "cannot copy " + from + ": " + ec.message()));
    // mkdtemp makes the folder accessible to its owner alone.
    chmod(temp.c_str(), 0755);
    // Swapped in one step where the file system can, else the old copy is
    // moved aside first and back when the new one cannot take its place.
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
        // After the exchange, the temporary name holds the old copy.
        fs::remove_all(temp, ec);
        return {};
    }
    // ENOENT here means there is nothing to exchange with, so the plain rename at the end is
    // enough. symlink_status does not follow links, so a dangling link at the target still counts
    // as something to move aside.
    if (errno != ENOENT && fs::exists(fs::symlink_status(to, ec))) {
        std::string old = (parent / ".old-XXXXXX").string();
        // A fresh name, free again once made, for the old copy to move to.
        if (!mkdtemp(old.data()) || rmdir(old.c_str()) != 0 || rename(to.c_str(), old.c_str()) != 0) {
            // Taken at once, since the calls that follow may change errno.
            CFError_np error = systemError("cannot replace " + to + ": ");
            fs::remove_all(old, ec);
            return failed(std::move(error));
        }
        if (rename(temp.c_str(), to.c_str()) != 0) {
            CFError_np error = systemError("cannot replace " + to + ": ");
            rename(old.c_str(), to.c_str());
            return failed(std::move(error));
        }
        fs::remove_all(old, ec);
        return {};
    }
    if (rename(temp.c_str(), to.c_str()) != 0)
        return failed(systemError("cannot copy " + from + " to " + to + ": "));
    return {};
}

namespace {

// The folder `relative` below `rootFd`, made where missing, reached only
// through real folders.
CFExpected_np<int> openFolderBeneath(int rootFd, const std::string& relative)
{
    // A duplicate, so the walk can close each folder it leaves while rootFd stays the caller's to
    // close.
    int current = dup(rootFd);
    std::string walked;
    size_t start = 0;
    while (current >= 0 && start < relative.size()) {
        size_t slash = relative.find('/', start);
        // "var//mobile/" yields "var", an empty part and "mobile"; empty parts and "." are
        // skipped.
        std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        start = slash == std::string::npos ? relative.size() : slash + 1;
        if (part.empty() || part == ".")
            continue;
        walked += (walked.empty() ? "" : "/") + part;
        if (part == "..") {
            close(current);
            return CFFailure_np(CFError_np::system(EINVAL, walked + " leaves the device"));
        }
        // O_NOFOLLOW guards only the last part of a path, which is why each part is opened on its
        // own from the folder before it.
        int next = openat(current, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The new folder is opened with the same flags, so whatever now has that name must still
        // be a real folder.
        if (next < 0 && errno == ENOENT && mkdirat(current, part.c_str(), 0755) == 0)
            next = openat(current, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int e = errno;
            bool notAFolder = e == ELOOP || e == ENOTDIR;
            close(current);
            return CFFailure_np(CFError_np::system(
                e,
                walked + (notAFolder ? std::string(" is a link or not a folder") : ": " + std::string(strerror(e)))));
        }
        close(current);
        current = next;
    }
    // Negative only when dup failed, since a failed open returns from inside the loop.
    if (current < 0)
        return CFFailure_np(CFError_np::system());
    return current;
}

} // namespace

CFExpected_np<> writeFilesTogether(const std::string& root, const std::string& relativeFolder,
                                   const std::vector<NamedBytes>& files)
{
    int rootFd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return CFFailure_np(systemError("cannot open " + root + ": "));
    CFExpected_np<int> opened = openFolderBeneath(rootFd, relativeFolder);
    close(rootFd);
    if (!opened)
        return CFFailure_np(opened.error().prefixed("cannot write into " + relativeFolder + ": "));
    int folder = *opened;

    // How far one file has come. A non-empty temp or backup is a name that exists in the folder
    // and must be cleaned up; undo relies on these fields being changed as soon as the folder is.
    struct Step {
        const NamedBytes* file;
        std::string temp;
        std::string backup;
        bool renamed = false;
    };
    std::vector<Step> steps;
    // Goes back through the steps, last first. A renamed file gets its backup renamed over it, or
    // is removed when it had none; a file not yet renamed keeps its place and loses only its
    // backup name and temporary. It also closes the folder, so callers return right after it.
    auto undo = [&](CFError_np error) {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            if (it->renamed) {
                if (!it->backup.empty())
                    renameat(folder, it->backup.c_str(), folder, it->file->name.c_str());
                else
                    unlinkat(folder, it->file->name.c_str(), 0);
            } else if (!it->backup.empty()) {
                unlinkat(folder, it->backup.c_str(), 0);
            }
            if (!it->temp.empty())
                unlinkat(folder, it->temp.c_str(), 0);
        }
        close(folder);
        return CFFailure_np(std::move(error));
    };

    // Each file through the one writer's first step: a synced temporary of
    // an unguessable name in the folder.
    for (const NamedBytes& file : files) {
        CFExpected_np<std::string> temp = CFFileWriteTemporary_np(folder, file.bytes.data(), file.bytes.size());
        // Added before the error check; a failed write leaves temp empty, so undo finds nothing to
        // remove for it.
        steps.push_back(Step { &file, temp.value_or(std::string()), {} });
        if (!temp)
            return undo(temp.error().prefixed("cannot write " + file.name + ": "));
    }
    // What each name held before, kept under a second name until the whole
    // change is in, so a failed rename can put it back.
    for (Step& step : steps) {
        struct stat info { };
        if (fstatat(folder, step.file->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
            continue;
        step.backup = CFFileRandomName_np(".keep-");
        // A hard link copies no bytes and leaves the original name in place, so readers still find
        // the old file until the rename. With flags 0 a symbolic link is kept as the link itself.
        if (linkat(folder, step.file->name.c_str(), folder, step.backup.c_str(), 0) != 0) {
            CFError_np error = systemError("cannot keep " + step.file->name + ": ");
            // The name was not made, so undo must not act on it.
            step.backup.clear();
            return undo(std::move(error));
        }
    }
    for (Step& step : steps) {
        if (renameat(folder, step.temp.c_str(), folder, step.file->name.c_str()) != 0)
            return undo(systemError("cannot write " + step.file->name + ": "));
        step.renamed = true;
        // The rename used up the temporary name, so nothing is left under it to remove.
        step.temp.clear();
    }
    // With every rename done, the backups can go. From here nothing can be put back, so a failed
    // folder sync is reported without undo.
    for (Step& step : steps)
        if (!step.backup.empty())
            unlinkat(folder, step.backup.c_str(), 0);
    // The renames are on disk before the change counts as made.
    CFExpected_np<> synced = CFFileSyncFolder_np(folder);
    close(folder);
    if (!synced)
        return CFFailure_np(synced.error().prefixed("cannot sync " + relativeFolder + ": "));
    return {};
}

bool isFolder(const std::string& path)
{
    std::error_code ec;
    // With an error code passed in, a path that cannot be examined gives false instead of an
    // exception.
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
    // Works on the text alone and does not resolve links: "/a/./b/../c/" becomes "/a/c/", and the
    // loop then drops the slash. copyFolder needs it gone, since the parent of a path ending in a
    // slash would be the folder itself. A lone "/" is kept.
    std::string text = (ec ? fs::path(path) : p).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string executableFolder()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // Falls back to the working folder when the link cannot be read.
    return ec ? std::string(".") : exe.parent_path().string();
}

} // namespace simdev
