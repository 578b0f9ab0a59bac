/*
 * Keeps key and value pairs in insertion order and finds a key by comparing with isEqual from the
 * front, so a lookup takes time in proportion to the count. Each entry owns a reference to its key
 * and its value, taken on insertion and given back on replacement, removal or destruction. The
 * mutable class edits the same entries.
 */
#include <Foundation/NSDictionary.h>

namespace {

NSDictionary* asDictionary(id self) { return reinterpret_cast<NSDictionary*>(self); }

id dictionaryWithContentsOfFileImp(id, SEL, id path)
{
    return NSDictionary::dictionaryWithContentsOfFile(reinterpret_cast<NSString*>(path));
}
id objectForKeyImp(id self, SEL, id key) { return asDictionary(self)->objectForKey(reinterpret_cast<NSObject*>(key)); }
NSUInteger countImp(id self, SEL) { return asDictionary(self)->count(); }

void setupDictionary(Class cls)
{
    class_addMethod(cls, "objectForKey:"_sel, imp_cast(&objectForKeyImp), "@@:@");
    class_addMethod(cls, "count"_sel, imp_cast(&countImp), "Q@:");
    class_addMethod(object_getClass(reinterpret_cast<id>(cls)), "dictionaryWithContentsOfFile:"_sel,
                    imp_cast(&dictionaryWithContentsOfFileImp), "@@:@");
}

} // namespace

OBJC_IMPLEMENT(NSDictionary, NSObject, &setupDictionary)
OBJC_IMPLEMENT(NSMutableDictionary, NSDictionary, nullptr)

NSDictionary::~NSDictionary()
{
    for (auto& [k, v] : entries_) {
        objc_release(k);
        objc_release(v);
    }
}

NSDictionary* NSDictionary::dictionary() { return static_cast<NSDictionary*>(alloc()->autorelease()); }

NSDictionary* NSDictionary::dictionaryWithUniqueEntries_np(const std::vector<std::pair<id, id>>& entries)
{
    NSDictionary* d = alloc();
    d->entries_.reserve(entries.size());
    for (auto& [k, v] : entries) {
        // A pair with either half nil is dropped. Keys are not compared, so the caller must pass
        // distinct ones: a repeated key would count twice while lookups found only the first.
        if (k && v)
            d->entries_.emplace_back(objc_retain(k), objc_retain(v));
    }
    return static_cast<NSDictionary*>(d->autorelease());
}

id NSDictionary::objectForKey(const NSObject* key) const
{
    if (!key)
        return nullptr;
    for (auto& [k, v] : entries_) {
        // The value is returned without a retain; a caller that needs it beyond the dictionary's
        // hold on it must retain it.
        if (reinterpret_cast<NSObject*>(k)->isEqual(key))
            return v;
    }
    return nullptr;
}

NSArray* NSDictionary::allKeys() const
{
    std::vector<id> keys;
    for (auto& e : entries_)
        keys.push_back(e.first);
    // Same order as allValues, so a key and its value share an index.
    return NSArray::arrayWithVector(keys);
}

NSArray* NSDictionary::allValues() const
{
    std::vector<id> values;
    for (auto& e : entries_)
        values.push_back(e.second);
    return NSArray::arrayWithVector(values);
}

NSMutableDictionary* NSMutableDictionary::dictionary()
{
    return static_cast<NSMutableDictionary*>(alloc()->autorelease());
}

void NSMutableDictionary::setObject_forKey(id object, id key)
{
    // A nil object is ignored and does not remove an existing entry.
    if (!object || !key)
        return;
    for (auto& e : entries_) {
        if (reinterpret_cast<NSObject*>(e.first)->isEqual(reinterpret_cast<NSObject*>(key))) {
            // Retain before release: when the same object is set again, the entry's reference may
            // be its last. The entry keeps its first key and its place.
            objc_retain(object);
            objc_release(e.second);
            e.second = object;
            return;
        }
    }
    entries_.emplace_back(objc_retain(key), objc_retain(object));
}

void NSMutableDictionary::removeObjectForKey(const NSObject* key)
{
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (reinterpret_cast<NSObject*>(it->first)->isEqual(key)) {
            // Erasing invalidates the iterator, so the pointers are copied out first. Releasing
            // after the erase means a destructor run by it finds the entry already gone.
            auto [k, v] = *it;
            entries_.erase(it);
            objc_release(k);
            objc_release(v);
            return;
        }
    }
}
