// ActivatorBridge: SpringBoard's hold on the action library. The library
// is opened from the device (usr/lib/libactivator.so) when it is there, as
// the plug-ins that need it find it there too; SpringBoard itself is not
// linked against it, so a device without it still boots.
#pragma once

#include <CoreFoundation/CFError_np.h>

#include <optional>
#include <string>

namespace simdev {

class ActivatorBridge {
public:
    enum class Kind { Receive, Abort, OtherListenerHandled, Deactivate };

    // Opens the library (RTLD_GLOBAL, before the plug-ins load) and reads
    // listener descriptions from `descriptionsFolder`. An error when the
    // file is missing (ENOENT) or does not load.
    CFExpected_np<> load(const std::string& libraryPath, const std::string& descriptionsFolder);
    bool loaded() const { return fire_ != nullptr; }

    enum class Outcome { NoLibrary, NoListener, NotAnswered, Unhandled, Handled };

    // Delivers an event to the listener registered under `listenerName`
    // and says what became of it.
    Outcome fire(const std::string& listenerName, Kind kind) const;

private:
    void* handle_ = nullptr;
    using FireFunction = int (*)(const char* listenerName, int kind);
    FireFunction fire_ = nullptr;
};

} // namespace simdev
