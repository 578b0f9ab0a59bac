// Small file helpers for the device's own files. Writes and bounded reads
// go through the platform's one file writer and reader (CFFile_np.h): a
// synced temporary beside the target, renamed into place, so a reader never
// sees half a file.
//
// The device's code, unlike the platform, does not log: what can fail
// returns a CFExpected_np whose CFError_np holds the one line to show
// (CoreFoundation/CFError_np.h; a plain optional where there is nothing to
// say but "not there"), and the command line (device/cli) or the host's
// main prints it. Files are written and read
// through the helpers here, over the platform's one writer and reader; PNGs
// through Bitmap.h, over the platform's one codec.
#pragma once

#include <CoreFoundation/CFError_np.h>

#include <cerrno>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simdev {

// The system's error `code` (errno by default) said after what was being
// done: systemError("cannot open x: ") says "cannot open x: Permission
// denied".
CFError_np systemError(const std::string& doing, int code = errno);

// Creates the folder and its parents.
CFExpected_np<> makeFolders(const std::string& path);
CFExpected_np<> writeFileAtomically(const std::string& path, std::string_view bytes);
// nullopt when the file cannot be read or is larger than `limit` bytes (a
// file whose size says so is not read at all).
std::optional<std::string> readFile(const std::string& path, size_t limit = 256u << 20);
// Copies one file, atomically at the destination.
CFExpected_np<> copyFile(const std::string& from, const std::string& to);
// Copies a folder's regular files and subfolders (symbolic links are not
// followed), replacing what `to` held. The copy is made in a temporary
// folder beside `to` and swapped in once complete, so on failure `to` is
// left as it was. Refused when `to` is `from` or lies inside it.
CFExpected_np<> copyFolder(const std::string& from, const std::string& to);

// One file of a write that goes in whole or not at all.
struct NamedBytes {
    std::string name;
    std::string bytes;
};

// Writes `files` into the folder `relativeFolder` under `root` as one
// change. The folder is reached from `root` without following a symbolic
// link (a link anywhere below the root is refused), and missing folders are
// made. Every file is written to a temporary of its own first; only when
// all are written are they renamed into place, in order. When a rename
// fails, the files already renamed are put back as they were (or removed
// when there were none), so a reader never finds one file of the change
// without the others. The files are synced before the renames and the
// folder after them. An error when nothing changed, or when the folder
// cannot be synced after the change (the files are then in place, but may
// not survive a crash).
CFExpected_np<> writeFilesTogether(const std::string& root, const std::string& relativeFolder,
                                   const std::vector<NamedBytes>& files);

bool isFolder(const std::string& path);
bool isFile(const std::string& path);
// An absolute, normalised form of `path` (relative to the working folder).
std::string absolutePath(const std::string& path);
// The folder that holds the running executable.
std::string executableFolder();

} // namespace simdev
