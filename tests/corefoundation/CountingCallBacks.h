// Callbacks that count their calls, for the collections' ownership tests.
//
// Values are pointers to ints, equal when the ints are. The retain callback
// stores a fresh copy of the int (so a test sees that what the collection
// keeps is what retain returned), and release frees that copy.
#pragma once

#include <CoreFoundation/CFBase.h>

struct CallCounts {
    int retains = 0;
    int releases = 0;
    int equals = 0;
    int hashes = 0;
};

inline CallCounts counts;

inline const void* countingRetain(CFAllocatorRef, const void* value)
{
    ++counts.retains;
    return new int(*static_cast<const int*>(value));
}

inline void countingRelease(CFAllocatorRef, const void* value)
{
    ++counts.releases;
    delete static_cast<const int*>(value);
}

inline Boolean countingEqual(const void* a, const void* b)
{
    ++counts.equals;
    return *static_cast<const int*>(a) == *static_cast<const int*>(b);
}

inline CFHashCode countingHash(const void* value)
{
    ++counts.hashes;
    return static_cast<CFHashCode>(*static_cast<const int*>(value));
}

inline int valueAt(const void* p) { return *static_cast<const int*>(p); }
