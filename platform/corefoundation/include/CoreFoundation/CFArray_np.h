// The object behind every CFArrayRef, for the platform's own C++.
//
// An array is a runtime object of the class registered as "NSArray" (or
// "NSMutableArray", its subclass), so a CFArrayRef answers NSArray's
// messages and Foundation's NSArray, which derives from this storage
// without adding data, is a CFArrayRef. Values are held through the array's
// callbacks: those of kCFTypeArrayCallBacks unless the array was made with
// others (NULL callbacks leave values unheld).
#pragma once

#include <CoreFoundation/CFArray.h>

#include <objc/NSObject.h>

#include <vector>

struct __CFArray : public NSObject {
public:
    static Class class_();
    static Class mutableClass();
    // A new, empty array of `cls` (one of the two above) owned by the caller,
    // holding its values through `callBacks` (NULL: not held).
    static __CFArray* create(Class cls, const CFArrayCallBacks* callBacks);

    CFIndex count() const { return static_cast<CFIndex>(items_.size()); }
    // NULL outside the array.
    const void* valueAt(CFIndex index) const
    {
        return index >= 0 && index < count() ? items_[static_cast<size_t>(index)] : nullptr;
    }
    // Adds `value` at the end, through the retain callback.
    void append(const void* value);
    // Empties the array; each value goes through the release callback after
    // the array is already empty.
    void removeAll();

protected:
    __CFArray();
    ~__CFArray();
    template <typename> friend struct ::ObjcCxxStorage;

    CFArrayCallBacks callBacks_;
    // The stored values, as pointers; objects unless the callbacks say
    // otherwise.
    std::vector<id> items_;
};
