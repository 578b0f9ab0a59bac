// CFArray: values held through the callbacks the array was made with, and
// read back by index.
#include <CoreFoundation/CFArray.h>

#include <objc/NSObject.h>

#include "CFTestText.h"
#include "CountingCallBacks.h"

#include <gtest/gtest.h>

namespace {

TEST(CFArray, TypeCallBacksHoldObjectsUntilTheArrayGoes)
{
    // Each string starts with the one reference the test owns. The array retains once per slot,
    // not once per object, so a in slots 0 and 2 reaches 1 + 2 = 3 while b reaches 2. Releasing
    // the array gives those back and leaves 1 each.
    CFStringRef a = ownedText("a");
    CFStringRef b = ownedText("b");
    const void* values[] = { a, b, a };
    CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, values, 3, &kCFTypeArrayCallBacks);
    EXPECT_EQ(CFArrayGetCount(array), 3);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 0), a);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 1), b);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 2), a);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 3), nullptr) << "past the end";
    EXPECT_EQ(CFArrayGetValueAtIndex(array, -1), nullptr);
    EXPECT_EQ(CFGetRetainCount(a), 3);
    EXPECT_EQ(CFGetRetainCount(b), 2);
    EXPECT_EQ(object_getClass(reinterpret_cast<id>(const_cast<__CFArray*>(array))), objc_getClass("NSArray"));

    CFRelease(array);
    EXPECT_EQ(CFGetRetainCount(a), 1);
    EXPECT_EQ(CFGetRetainCount(b), 1);
    CFRelease(a);
    CFRelease(b);

    CFArrayRef empty = CFArrayCreate(kCFAllocatorDefault, nullptr, 0, &kCFTypeArrayCallBacks);
    EXPECT_EQ(CFArrayGetCount(empty), 0);
    CFRelease(empty);
}

TEST(CFArray, CustomCallBacksAreCalledThroughTheirPointers)
{
    const CFArrayCallBacks callBacks = { 0, &countingRetain, &countingRelease, nullptr, &countingEqual };
    // The counters are one global shared by the tests in this program, so they are zeroed before
    // the array is made; the exact totals below would otherwise include earlier calls.
    counts = {};
    int one = 1, two = 2;
    const void* values[] = { &one, &two };
    CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, values, 2, &callBacks);
    EXPECT_EQ(counts.retains, 2);
    EXPECT_NE(CFArrayGetValueAtIndex(array, 0), &one) << "the array keeps what retain returned";
    EXPECT_EQ(valueAt(CFArrayGetValueAtIndex(array, 0)), 1);
    EXPECT_EQ(valueAt(CFArrayGetValueAtIndex(array, 1)), 2);
    EXPECT_EQ(counts.releases, 0);
    CFRelease(array);
    EXPECT_EQ(counts.releases, 2);
}

TEST(CFArray, NullCallBacksStoreValuesAsTheyAre)
{
    // With null callbacks nothing is retained, so whoever fills the array must keep the values
    // alive for as long as it is read. That is also what lets a plain int address sit beside an
    // object: no callback ever treats it as one.
    id object = class_createInstance(NSObject::class_(), 0);
    int plain = 7;
    const void* values[] = { object, &plain };
    CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, values, 2, nullptr);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 0), object);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 1), &plain);
    EXPECT_EQ(objc_retainCount(object), 1) << "not held";
    CFRelease(array);
    EXPECT_EQ(objc_retainCount(object), 1);
    objc_release(object);
}

} // namespace
