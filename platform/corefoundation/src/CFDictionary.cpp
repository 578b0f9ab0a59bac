// The mutable dictionary behind CFDictionaryRef.
//
// Entries live in a hash map whose hashing and equality are the key
// callbacks' (identity without them); keys and values are held through the
// retain and release callbacks (not held without them). Held references are
// given up only after the map has been updated, so a dealloc that runs from
// that release sees a consistent dictionary and may use it.
#include <CoreFoundation/CFArray_np.h>
#include <CoreFoundation/CFDictionary.h>

#include <objc/NSObject.h>

#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

const void* typeRetain(CFAllocatorRef, const void* value) { return CFRetain(value); }
void typeRelease(CFAllocatorRef, const void* value) { CFRelease(value); }

struct KeyHash {
    CFDictionaryHashCallBack hash;
    size_t operator()(const void* key) const { return hash ? hash(key) : std::hash<const void*> {}(key); }
};

struct KeyEqual {
    CFDictionaryEqualCallBack equal;
    bool operator()(const void* a, const void* b) const { return a == b || (equal && equal(a, b)); }
};

} // namespace

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks
    = { 0, &typeRetain, &typeRelease, nullptr, &CFEqual, &CFHash };
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = { 0, &typeRetain, &typeRelease, nullptr, &CFEqual };

// A runtime object of class "NSCFDictionary", which answers count, allKeys
// and allValues.
struct __CFDictionary : public NSObject {
    static Class class_();

    struct Impl {
        CFDictionaryKeyCallBacks keys;
        CFDictionaryValueCallBacks values;
        std::unordered_map<const void*, const void*, KeyHash, KeyEqual> entries;

        Impl(const CFDictionaryKeyCallBacks& k, const CFDictionaryValueCallBacks& v)
            : keys(k),
              values(v),
              entries(0, KeyHash { k.hash }, KeyEqual { k.equal })
        {
        }
    };
    // Copies of the release callbacks, so that a release which ends the
    // dictionary itself cannot pull them away mid-way.
    struct Releases {
        CFDictionaryReleaseCallBack key;
        CFDictionaryReleaseCallBack value;
        explicit Releases(const Impl& impl) : key(impl.keys.release), value(impl.values.release) { }
        void operator()(const void* k, const void* v, bool releaseKey) const
        {
            if (value)
                value(kCFAllocatorDefault, v);
            if (releaseKey && key)
                key(kCFAllocatorDefault, k);
        }
    };
    // Null only while the dictionary is torn down.
    Impl* impl = nullptr;

    __CFDictionary() = default;
    ~__CFDictionary()
    {
        Impl* dying = std::exchange(impl, nullptr);
        if (!dying)
            return;
        std::vector<std::pair<const void*, const void*>> held(dying->entries.begin(), dying->entries.end());
        Releases release(*dying);
        delete dying;
        for (auto& [key, value] : held)
            release(key, value, true);
    }

    // A new autoreleased array (kCFTypeArrayCallBacks) of the keys or the
    // values, in the map's order: a snapshot of the moment.
    id snapshot(bool ofKeys) const
    {
        __CFArray* array = __CFArray::create(__CFArray::class_(), &kCFTypeArrayCallBacks);
        if (impl) {
            for (auto& [key, value] : impl->entries)
                array->append(ofKeys ? key : value);
        }
        return objc_autorelease(array);
    }
};

namespace {

const __CFDictionary::Impl* implOf(CFDictionaryRef dict) { return dict ? dict->impl : nullptr; }
__CFDictionary::Impl* implOf(CFMutableDictionaryRef dict) { return dict ? dict->impl : nullptr; }

unsigned long countImp(id self, SEL)
{
    return static_cast<unsigned long>(CFDictionaryGetCount(reinterpret_cast<CFDictionaryRef>(self)));
}
id allKeysImp(id self, SEL) { return reinterpret_cast<__CFDictionary*>(self)->snapshot(true); }
id allValuesImp(id self, SEL) { return reinterpret_cast<__CFDictionary*>(self)->snapshot(false); }

void setupDictionary(Class c)
{
    class_addMethod(c, "count"_sel, imp_cast(&countImp), "Q@:");
    class_addMethod(c, "allKeys"_sel, imp_cast(&allKeysImp), "@@:");
    class_addMethod(c, "allValues"_sel, imp_cast(&allValuesImp), "@@:");
}

} // namespace

OBJC_IMPLEMENT_AS(__CFDictionary, "NSCFDictionary", NSObject, &setupDictionary)

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks)
{
    static const CFDictionaryKeyCallBacks noKeys {};
    static const CFDictionaryValueCallBacks noValues {};
    auto* dict = static_cast<__CFDictionary*>(class_createInstance(__CFDictionary::class_(), 0));
    dict->impl
        = new __CFDictionary::Impl(keyCallBacks ? *keyCallBacks : noKeys, valueCallBacks ? *valueCallBacks : noValues);
    return dict;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict)
{
    const auto* impl = implOf(theDict);
    return impl ? static_cast<CFIndex>(impl->entries.size()) : 0;
}

const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key)
{
    const auto* impl = implOf(theDict);
    if (!impl)
        return nullptr;
    auto found = impl->entries.find(key);
    return found == impl->entries.end() ? nullptr : found->second;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key)
{
    const auto* impl = implOf(theDict);
    return impl && impl->entries.find(key) != impl->entries.end();
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values)
{
    const auto* impl = implOf(theDict);
    if (!impl)
        return;
    size_t i = 0;
    for (auto& [key, value] : impl->entries) {
        if (keys)
            keys[i] = key;
        if (values)
            values[i] = value;
        ++i;
    }
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value)
{
    auto* impl = implOf(theDict);
    if (!impl)
        return;
    const void* stored = impl->values.retain ? impl->values.retain(kCFAllocatorDefault, value) : value;
    auto found = impl->entries.find(key);
    if (found == impl->entries.end()) {
        const void* storedKey = impl->keys.retain ? impl->keys.retain(kCFAllocatorDefault, key) : key;
        impl->entries.emplace(storedKey, stored);
        return;
    }
    // The stored key stays; only the value is replaced.
    __CFDictionary::Releases release(*impl);
    const void* old = std::exchange(found->second, stored);
    release(key, old, false);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void* key)
{
    auto* impl = implOf(theDict);
    if (!impl)
        return;
    auto found = impl->entries.find(key);
    if (found == impl->entries.end())
        return;
    auto [storedKey, value] = *found;
    __CFDictionary::Releases release(*impl);
    impl->entries.erase(found);
    release(storedKey, value, true);
}
