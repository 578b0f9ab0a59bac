// CFDictionary: a mutable map with per-dictionary key and value callbacks.
// With no key callbacks keys are compared and hashed by identity and not
// held; with kCFTypeDictionaryValueCallBacks values are held while stored
// and released when replaced or removed.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <Foundation/NSArray.h>

struct CFDictionaryKeyCallBacks {
    CFIndex version;
    // Non-null: keys are held and compared with isEqual:/hash.
    bool retainsAndComparesObjects;
};

struct CFDictionaryValueCallBacks {
    CFIndex version;
    bool retainsValues;
};

extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

// The object behind a CFMutableDictionaryRef. It also answers allKeys and
// allValues: new autoreleased arrays, snapshots of the moment.
class NSCFDictionary : public NSObject {
    OBJC_INTERFACE(NSCFDictionary)
public:
    NSArray* allKeys() const;
    NSArray* allValues() const;

private:
    ~NSCFDictionary();
    friend struct CFDictionaryAccess;
    struct Impl;
    Impl* impl_ = nullptr;
};

using CFMutableDictionaryRef = NSCFDictionary*;
using CFDictionaryRef = const NSCFDictionary*;

// Owned by the caller. `capacity` 0 means no limit.
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks);
void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value);
// nil when absent; no reference passes to the caller.
const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key);
void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key);
CFIndex CFDictionaryGetCount(CFDictionaryRef dict);
