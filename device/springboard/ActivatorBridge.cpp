#include "ActivatorBridge.h"

#include "Files.h"

#include <cerrno>

#include <dlfcn.h>

namespace simdev {

namespace {

// The library's plain host entry points (see Activator/ActivatorHost_np.h);
// SpringBoard does not link against it, so it looks them up by name.
constexpr char FireSymbol[] = "LAActivatorFire_np";
constexpr char LoadDescriptionsSymbol[] = "LAActivatorLoadListenerDescriptions_np";

} // namespace

CFExpected_np<> ActivatorBridge::load(const std::string& libraryPath, const std::string& descriptionsFolder)
{
    if (!isFile(libraryPath))
        return CFFailure_np(CFError_np::system(ENOENT, "no action library at " + libraryPath));
    handle_ = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle_) {
        const char* text = dlerror();
        return CFFailure_np(std::string("cannot load the action library: ") + (text ? text : "unknown error"));
    }
    fire_ = reinterpret_cast<FireFunction>(dlsym(handle_, FireSymbol));
    if (!fire_)
        return CFFailure_np("the action library has no event entry point");
    using LoadFunction = int (*)(const char*);
    auto loadDescriptions = reinterpret_cast<LoadFunction>(dlsym(handle_, LoadDescriptionsSymbol));
    if (loadDescriptions && isFolder(descriptionsFolder))
        loadDescriptions(descriptionsFolder.c_str());
    return {};
}

ActivatorBridge::Outcome ActivatorBridge::fire(const std::string& listenerName, Kind kind) const
{
    if (!fire_)
        return Outcome::NoLibrary;
    // LADelivery's values, in order: no listener, not answered, unhandled,
    // handled.
    switch (fire_(listenerName.c_str(), static_cast<int>(kind))) {
    case 0:
        return Outcome::NoListener;
    case 1:
        return Outcome::NotAnswered;
    case 3:
        return Outcome::Handled;
    default:
        return Outcome::Unhandled;
    }
}

} // namespace simdev
