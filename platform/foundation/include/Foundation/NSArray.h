// NSArray and NSMutableArray: ordered object lists holding one reference to
// each element. Neither answers "boolValue": only strings and numbers have
// a boolean reading.
//
// They are the runtime classes of Core Foundation's arrays: these C++
// classes derive from their storage (CFArray_np.h) without adding data, so
// every CFArrayRef is an NSArray and an NSArray* converts to a CFArrayRef
// by itself.
#pragma once

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFArray_np.h>

#include <objc/NSObject.h>

#include <Foundation/NSString.h>

#include <initializer_list>
#include <vector>

class NSArray : public __CFArray {
    OBJC_INTERFACE(NSArray)
public:
    // Autoreleased.
    static NSArray* array();
    static NSArray* arrayWithObjects(std::initializer_list<id> objects);
    static NSArray* arrayWithVector(const std::vector<id>& objects);

    NSUInteger count() const { return items_.size(); }
    // nil past the end.
    id objectAtIndex(NSUInteger index) const { return index < items_.size() ? items_[index] : nullptr; }
    const std::vector<id>& items() const { return items_; }

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
};

class NSMutableArray : public NSArray {
    OBJC_INTERFACE(NSMutableArray)
public:
    static NSMutableArray* array();
    void addObject(id object);
    void removeAllObjects();
};

static_assert(sizeof(NSArray) == sizeof(__CFArray) && sizeof(NSMutableArray) == sizeof(__CFArray),
              "the array classes add no data to Core Foundation's arrays");

// The bridge between the two names of one object; null stays null.
inline CFArrayRef toCF(const NSArray* array) { return array; }
inline NSArray* toNS(CFArrayRef array) { return static_cast<NSArray*>(const_cast<__CFArray*>(array)); }
