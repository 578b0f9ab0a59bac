#include "ActivatorBridge.h"

#include "Files.h"

#include <Foundation/NSString.h>
#include <objc/runtime.h>

#include <dlfcn.h>

namespace simdev {

namespace {

// The library's host entry points, looked up by their linkage names since
// SpringBoard does not link against it:
//   LADelivery LAActivator::fire_np(const NSString*, LAEventKind)
//   int LAActivator::loadListenerDescriptions_np(const std::string&)
constexpr char FireSymbol[] = "_ZN11LAActivator7fire_npEPK8NSString11LAEventKind";
constexpr char LoadDescriptionsSymbol[] =
    "_ZN11LAActivator27loadListenerDescriptions_npERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";
// LADelivery::Handled.
constexpr int DeliveryHandled = 3;

id sharedActivator()
{
    Class cls = objc_getClass("LAActivator");
    return cls ? objc_send<id>(reinterpret_cast<id>(cls), "sharedInstance"_sel) : nullptr;
}

} // namespace

bool ActivatorBridge::load(const std::string& libraryPath, const std::string& descriptionsFolder, std::string& error)
{
    if (!isFile(libraryPath)) {
        error = "no action library at " + libraryPath;
        return false;
    }
    handle_ = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle_) {
        const char* text = dlerror();
        error = std::string("cannot load the action library: ") + (text ? text : "unknown error");
        return false;
    }
    fire_ = reinterpret_cast<FireFunction>(dlsym(handle_, FireSymbol));
    if (!fire_) {
        error = "the action library has no event entry point";
        return false;
    }
    using LoadFunction = int (*)(void*, const std::string&);
    auto loadDescriptions = reinterpret_cast<LoadFunction>(dlsym(handle_, LoadDescriptionsSymbol));
    if (loadDescriptions && isFolder(descriptionsFolder))
        loadDescriptions(sharedActivator(), descriptionsFolder);
    return true;
}

bool ActivatorBridge::fire(const std::string& listenerName, Kind kind) const
{
    if (!fire_)
        return false;
    id activator = sharedActivator();
    if (!activator)
        return false;
    AutoreleaseScope scope;
    NSString* name = NSString::stringWithStdString(listenerName);
    return fire_(activator, name, static_cast<int>(kind)) == DeliveryHandled;
}

} // namespace simdev
