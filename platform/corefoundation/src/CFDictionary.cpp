// The mutable dictionary behind CFMutableDictionaryRef.
//
// Entries live in a hash map whose hashing and equality follow the key
// callbacks: identity without them, isEqual:/hash with
// kCFTypeDictionaryKeyCallBacks. Held references are given up only after
// the map has been updated, so a dealloc that runs from that release sees a
// consistent dictionary and may use it.
#include <CoreFoundation/CFDictionary.h>

#include <unordered_map>
#include <utility>
#include <vector>

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0, true};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, true};

namespace {

id asId(const void* p) { return static_cast<id>(const_cast<void*>(p)); }

struct KeyHash {
    bool byValue;
    size_t operator()(const void* key) const
    {
        if (byValue && key)
            return objc_send<size_t>(key, "hash"_sel);
        return std::hash<const void*> {}(key);
    }
};

struct KeyEqual {
    bool byValue;
    bool operator()(const void* a, const void* b) const
    {
        if (a == b)
            return true;
        if (!byValue || !a || !b)
            return false;
        return objc_send<bool>(a, "isEqual:"_sel, asId(b));
    }
};

} // namespace

struct NSCFDictionary::Impl {
    bool retainsKeys = false;
    bool retainsValues = false;
    std::unordered_map<const void*, const void*, KeyHash, KeyEqual> entries;

    Impl(bool keys, bool values)
        : retainsKeys(keys)
        , retainsValues(values)
        , entries(0, KeyHash {keys}, KeyEqual {keys})
    {
    }
};

namespace {

NSArray* allKeysImp(NSCFDictionary* self, SEL) { return self->allKeys(); }
NSArray* allValuesImp(NSCFDictionary* self, SEL) { return self->allValues(); }

void setupDictionary(Class cls)
{
    class_addMethod(cls, "allKeys"_sel, imp_cast(&allKeysImp), "@@:");
    class_addMethod(cls, "allValues"_sel, imp_cast(&allValuesImp), "@@:");
}

} // namespace

OBJC_IMPLEMENT(NSCFDictionary, NSObject, &setupDictionary)

NSCFDictionary::~NSCFDictionary()
{
    Impl* impl = impl_;
    impl_ = nullptr;
    if (!impl)
        return;
    std::vector<std::pair<const void*, const void*>> held(impl->entries.begin(), impl->entries.end());
    bool keys = impl->retainsKeys;
    bool values = impl->retainsValues;
    delete impl;
    for (auto& [key, value] : held) {
        if (values)
            objc_release(asId(value));
        if (keys)
            objc_release(asId(key));
    }
}

NSArray* NSCFDictionary::allKeys() const
{
    std::vector<id> keys;
    if (impl_) {
        for (auto& entry : impl_->entries)
            keys.push_back(asId(entry.first));
    }
    return NSArray::arrayWithVector(keys);
}

NSArray* NSCFDictionary::allValues() const
{
    std::vector<id> values;
    if (impl_) {
        for (auto& entry : impl_->entries)
            values.push_back(asId(entry.second));
    }
    return NSArray::arrayWithVector(values);
}

// The C functions, with access to the dictionary's private state.
struct CFDictionaryAccess {
    using Impl = NSCFDictionary::Impl;

    static CFMutableDictionaryRef create(bool keys, bool values)
    {
        NSCFDictionary* dict = NSCFDictionary::alloc();
        dict->impl_ = new Impl(keys, values);
        return dict;
    }

    static void set(CFMutableDictionaryRef dict, const void* key, const void* value)
    {
        Impl* impl = dict ? dict->impl_ : nullptr;
        if (!impl)
            return;
        if (impl->retainsValues)
            objc_retain(asId(value));
        auto found = impl->entries.find(key);
        if (found == impl->entries.end()) {
            if (impl->retainsKeys)
                objc_retain(asId(key));
            impl->entries.emplace(key, value);
            return;
        }
        // The stored key stays; only the value is replaced.
        const void* old = std::exchange(found->second, value);
        if (impl->retainsValues)
            objc_release(asId(old));
    }

    static const void* get(CFDictionaryRef dict, const void* key)
    {
        Impl* impl = dict ? dict->impl_ : nullptr;
        if (!impl)
            return nullptr;
        auto found = impl->entries.find(key);
        return found == impl->entries.end() ? nullptr : found->second;
    }

    static void remove(CFMutableDictionaryRef dict, const void* key)
    {
        Impl* impl = dict ? dict->impl_ : nullptr;
        if (!impl)
            return;
        auto found = impl->entries.find(key);
        if (found == impl->entries.end())
            return;
        const void* storedKey = found->first;
        const void* value = found->second;
        impl->entries.erase(found);
        if (impl->retainsValues)
            objc_release(asId(value));
        if (impl->retainsKeys)
            objc_release(asId(storedKey));
    }

    static CFIndex count(CFDictionaryRef dict)
    {
        Impl* impl = dict ? dict->impl_ : nullptr;
        return impl ? static_cast<CFIndex>(impl->entries.size()) : 0;
    }
};

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks)
{
    return CFDictionaryAccess::create(keyCallBacks && keyCallBacks->retainsAndComparesObjects,
                                      valueCallBacks && valueCallBacks->retainsValues);
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value)
{
    CFDictionaryAccess::set(dict, key, value);
}

const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key) { return CFDictionaryAccess::get(dict, key); }

void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key) { CFDictionaryAccess::remove(dict, key); }

CFIndex CFDictionaryGetCount(CFDictionaryRef dict) { return CFDictionaryAccess::count(dict); }
