// Property lists through Foundation's reader, in memory, and read as the
// in-app module reads its settings: the root as a dictionary and its
// "enabled" as a boolean. A list the reader accepts is walked whole and
// written back out. Files are left out: the bounded file reader hands the
// same bytes to the same reader, and a file a run costs far more than the
// read.
#include "FuzzSupport.h"

#include <Foundation/Foundation.h>
#include <Foundation/NSPropertyList.h>

namespace {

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AutoreleaseScope scope;
    CFExpected_np<id> read = NSPropertyListFromData_np(data, size);
    if (!read) {
        FUZZ_CHECK(!read.error().message.empty(), "a refused list gave no reason");
        return 0;
    }
    id root = *read;
    FUZZ_CHECK(root != nullptr, "a list was read as nil");
    FUZZ_CHECK(NSPropertyListShapeAcceptable_np(data, size).has_value(), "a list the shape check refuses was read");
    walk(root, 0);
    (void)NSPropertyListSerialize_np(root, NSPropertyListFormat_np::Binary);
    (void)NSPropertyListSerialize_np(root, NSPropertyListFormat_np::XML);
    if (static_cast<NSObject*>(root)->isKindOfClass(NSDictionary::class_())) {
        auto* settings = static_cast<NSDictionary*>(root);
        id enabled = settings->objectForKey(NSSTR("enabled"));
        if (objc_send<bool>(enabled, "respondsToSelector:"_sel, "boolValue"_sel))
            (void)objc_send<bool>(enabled, "boolValue"_sel);
    }
    return 0;
}
