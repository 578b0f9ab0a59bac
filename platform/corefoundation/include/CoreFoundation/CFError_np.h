// The one way the platform's and the device's C++ code says that something
// failed: a function that can fail returns CFExpected_np<T>, which holds
// either its value or a CFError_np.
//
// A CFError_np is the system's error (an errno value, 0 when the failure is
// not the system's, such as a file that does not parse) and one line a
// caller may show or log as it stands ("is larger than 64 bytes", "No such
// file or directory"). Callers that treat one case apart, such as a missing
// file read as empty, test the code (noSuchFile()), never the words.
//
// Header only, so code that links nothing of the platform (the package
// check) reports the same way.
#pragma once

#include <cerrno>
#include <cstring>
#include <expected>
#include <string>
#include <utility>

struct CFError_np {
    // An errno value; 0 when the system did not fail.
    int code = 0;
    // One line, without a trailing newline.
    std::string message;

    // The system's error `code`, said in the system's words (strerror).
    static CFError_np system(int code = errno) { return { code, std::strerror(code) }; }
    // The system's error `code`, said in the caller's words.
    static CFError_np system(int code, std::string message) { return { code, std::move(message) }; }
    // A failure that is not the system's.
    static CFError_np plain(std::string message) { return { 0, std::move(message) }; }

    // The thing named (a file, a folder on its path) does not exist.
    bool noSuchFile() const { return code == ENOENT; }

    // The same error with `prefix` put before its message ("settings.plist: "
    // + message), for a caller that adds what it was doing.
    CFError_np prefixed(const std::string& prefix) const { return { code, prefix + message }; }
};

// A value of type T, or why there is none.
template <typename T = void> using CFExpected_np = std::expected<T, CFError_np>;

// The failure to return from a function giving CFExpected_np: `return
// CFFailure_np(CFError_np::system());`, or with a message alone (not the
// system's), `return CFFailure_np("is not a file name");`.
inline std::unexpected<CFError_np> CFFailure_np(CFError_np error) { return std::unexpected(std::move(error)); }
inline std::unexpected<CFError_np> CFFailure_np(std::string message)
{
    return std::unexpected(CFError_np::plain(std::move(message)));
}
