// NSDictionary and NSMutableDictionary: keys compared by isEqual:/hash
// (strings by their text), both keys and values held. Neither answers
// "boolValue": only strings and numbers have a boolean reading.
#pragma once

#include <objc/NSObject.h>

#include <Foundation/NSArray.h>
#include <Foundation/NSString.h>

#include <utility>
#include <vector>

class NSDictionary : public NSObject {
    OBJC_INTERFACE(NSDictionary)
public:
    // Autoreleased.
    static NSDictionary* dictionary();
    // The file's root dictionary, read as an XML or binary property list;
    // nil for a missing, unreadable, unparsable or over-large file, or a
    // root that is not a dictionary. Values keep their kind.
    // `path` is a device path (see CoreFoundation/CFDeviceRoot_np.h).
    static NSDictionary* dictionaryWithContentsOfFile(const NSString* path);
    // Autoreleased; holds each key and value once. The caller guarantees the
    // keys are distinct (readers that build large dictionaries use this to
    // avoid a lookup per insertion).
    static NSDictionary* dictionaryWithUniqueEntries_np(const std::vector<std::pair<id, id>>& entries);

    // nil when absent.
    id objectForKey(const NSObject* key) const;
    NSUInteger count() const { return entries_.size(); }
    NSArray* allKeys() const;
    NSArray* allValues() const;
    const std::vector<std::pair<id, id>>& entries() const { return entries_; }

protected:
    NSDictionary() = default;
    ~NSDictionary();
    // Insertion order; small dictionaries only (property lists, info).
    std::vector<std::pair<id, id>> entries_;
};

class NSMutableDictionary : public NSDictionary {
    OBJC_INTERFACE(NSMutableDictionary)
public:
    static NSMutableDictionary* dictionary();
    void setObject_forKey(id object, id key);
    void removeObjectForKey(const NSObject* key);
};
