// NSArray and NSMutableArray: ordered object lists holding one reference to
// each element. Both answer "boolValue" with false, as any property-list
// value that is not a flag.
#pragma once

#include <objc/NSObject.h>

#include <Foundation/NSString.h>

#include <initializer_list>
#include <vector>

class NSArray : public NSObject {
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

protected:
    NSArray() = default;
    ~NSArray();
    std::vector<id> items_;
};

class NSMutableArray : public NSArray {
    OBJC_INTERFACE(NSMutableArray)
public:
    static NSMutableArray* array();
    void addObject(id object);
    void removeAllObjects();
};
