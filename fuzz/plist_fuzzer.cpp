// Property lists through Foundation's reader, both ways the platform takes
// them in: bytes in memory, and a settings file read as a device path the
// way the in-app module reads "enabled". A list the reader accepts is
// walked whole and written back out.
#include "FuzzSupport.h"

#include <CoreFoundation/CFDeviceRoot_np.h>
#include <Foundation/Foundation.h>
#include <Foundation/NSPropertyList.h>

#include <filesystem>

namespace {

const char* const kSettings = "/var/mobile/Library/Preferences/InkWisp/com.example.fuzz.plist";

// Visits every object below `node`, as a reader of the list would.
size_t walk(id node, int depth)
{
    FUZZ_CHECK(depth <= NSPropertyListMaxDepth + 1, "the reader accepted a list nested deeper than its limit");
    size_t seen = 1;
    auto* object = static_cast<NSObject*>(node);
    if (object->isKindOfClass(NSDictionary::class_())) {
        auto* dictionary = static_cast<NSDictionary*>(node);
        NSArray* keys = dictionary->allKeys();
        for (NSUInteger i = 0; i < keys->count(); ++i) {
            id key = keys->objectAtIndex(i);
            FUZZ_CHECK(static_cast<NSObject*>(key)->isKindOfClass(NSString::class_()), "a dictionary key is not text");
            seen += walk(dictionary->objectForKey(static_cast<NSObject*>(key)), depth + 1);
        }
    } else if (object->isKindOfClass(NSArray::class_())) {
        auto* array = static_cast<NSArray*>(node);
        for (NSUInteger i = 0; i < array->count(); ++i)
            seen += walk(array->objectAtIndex(i), depth + 1);
    } else if (object->respondsToSelector("boolValue"_sel)) {
        // Strings and numbers; dates and data have no boolean reading.
        (void)objc_send<bool>(node, "boolValue"_sel);
    }
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CFDeviceRootSet_np(fuzz::scratchFolder());
    std::filesystem::create_directories(fuzz::scratchFolder() + "/var/mobile/Library/Preferences/InkWisp");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AutoreleaseScope scope;
    id root = NSPropertyListFromData_np(data, size);
    if (root) {
        FUZZ_CHECK(NSPropertyListShapeAcceptable_np(data, size), "a list the shape check refuses was read");
        walk(root, 0);
        (void)NSPropertyListSerialize_np(root, NSPropertyListFormat_np::Binary);
        (void)NSPropertyListSerialize_np(root, NSPropertyListFormat_np::XML);
    }

    fuzz::writeFile(*CFDeviceRootResolve_np(kSettings), data, size);
    NSDictionary* settings = NSDictionary::dictionaryWithContentsOfFile(NSSTR(kSettings));
    FUZZ_CHECK(!settings || root, "the file reader accepted what the memory reader refused");
    if (settings) {
        id enabled = settings->objectForKey(NSSTR("enabled"));
        if (objc_send<bool>(enabled, "respondsToSelector:"_sel, "boolValue"_sel))
            (void)objc_send<bool>(enabled, "boolValue"_sel);
    }
    return 0;
}
