// A test plug-in: when it is loaded it logs the name of the file it was
// loaded from and registers a class named after it
// ("SubstrateTestMarker_" + file name without ".so"), so a test can see
// which copies ran, in what order, and what a later filter saw.
#include <Foundation/NSLog.h>
#include <objc/NSObject.h>

#include <dlfcn.h>

#include <string>

namespace {

__attribute__((constructor)) void announce()
{
    Dl_info info {};
    std::string path = dladdr(reinterpret_cast<void*>(&announce), &info) && info.dli_fname ? info.dli_fname : "?";
    std::string file = path.substr(path.rfind('/') + 1);
    NSLogText_np("marker plug-in initialised: " + file);

    std::string className = "SubstrateTestMarker_" + file.substr(0, file.rfind('.'));
    if (Class cls = objc_allocateClassPair(NSObject::class_(), className.c_str(), 0))
        objc_registerClassPair(cls);
}

} // namespace
