// CFDictionary: what it holds through its callbacks and when it lets go,
// lookups through the key callbacks, and that a dealloc run by its
// releases sees a consistent dictionary.
#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFDictionary.h>

#include <objc/NSObject.h>

#include "CFTestText.h"
#include "CountingCallBacks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Values and keys of a run-time class, so live instances can be counted.
Class testClass()
{
    // A class name can be registered once per process, so the static runs the registration on the
    // first call and hands the same class to later ones. Live instance counts therefore span
    // tests, which is why they are compared with a starting value and not with zero.
    static Class cls = [] {
        Class c = objc_allocateClassPair(NSObject::class_(), "CFDictionaryTestObject", 0);
        objc_registerClassPair(c);
        return c;
    }();
    return cls;
}

id makeObject() { return class_createInstance(testClass(), 0); }

// Null key callbacks make keys compare by address and go unretained, while values are retained. A
// caller has to keep its keys alive itself for as long as it wants to look them up.
CFMutableDictionaryRef makeRegistry()
{
    return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, nullptr, &kCFTypeDictionaryValueCallBacks);
}

TEST(CFDictionary, HoldsValuesNotKeysAndLetsGoOnReplaceRemoveAndDestroy)
{
    // Taken before any object is made, so the later checks measure just this test's three objects:
    // before + 3 with all alive, before + 2 once first is gone, and before again at the end.
    long before = objc_liveInstanceCount(testClass());
    CFMutableDictionaryRef dict = makeRegistry();
    id key = makeObject();
    id first = makeObject();
    id second = makeObject();

    CFDictionarySetValue(dict, key, first);
    EXPECT_EQ(objc_retainCount(key), 1) << "keys are not held";
    EXPECT_EQ(objc_retainCount(first), 2);
    EXPECT_EQ(CFDictionaryGetValue(dict, key), first);

    // The replaced value goes from 2 back to 1 and the new one from 1 to 2. The count of entries
    // stays at 1, since the key is the same address.
    CFDictionarySetValue(dict, key, second);
    EXPECT_EQ(objc_retainCount(first), 1) << "the replaced value is released once";
    EXPECT_EQ(objc_retainCount(second), 2);
    EXPECT_EQ(CFDictionaryGetCount(dict), 1);

    CFDictionarySetValue(dict, key, second);
    EXPECT_EQ(objc_retainCount(second), 2) << "setting the same value again changes nothing";

    CFDictionaryRemoveValue(dict, key);
    EXPECT_EQ(objc_retainCount(second), 1);
    EXPECT_EQ(CFDictionaryGetValue(dict, key), nullptr);
    EXPECT_EQ(CFDictionaryGetCount(dict), 0);
    CFDictionaryRemoveValue(dict, key);
    EXPECT_EQ(CFDictionaryGetCount(dict), 0) << "removing an absent key is no error";

    // After the test gives up its own reference, the dictionary holds the last one to first.
    // Destroying the dictionary must then deallocate it, and first may not be touched after that.
    CFDictionarySetValue(dict, key, first);
    objc_release(first);
    EXPECT_EQ(objc_liveInstanceCount(testClass()), before + 3) << "the dictionary keeps the value alive";
    CFRelease(dict);
    EXPECT_EQ(objc_liveInstanceCount(testClass()), before + 2) << "destroying the dictionary releases its values";

    objc_release(second);
    objc_release(key);
    EXPECT_EQ(objc_liveInstanceCount(testClass()), before);
}

TEST(CFDictionary, NullCallBacksMeanIdentityAndNothingHeld)
{
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, nullptr, nullptr);
    // Two separate objects with equal text. Under identity lookup the entry set through a cannot
    // be reached through b, whereas the type key callbacks in the next test treat the two as one
    // key.
    CFStringRef a = ownedText("same");
    CFStringRef b = ownedText("same");
    id value = makeObject();
    CFDictionarySetValue(dict, a, value);
    EXPECT_EQ(CFDictionaryGetValue(dict, a), value);
    EXPECT_EQ(CFDictionaryGetValue(dict, b), nullptr) << "an equal string is another key";
    EXPECT_FALSE(CFDictionaryContainsKey(dict, b));
    EXPECT_EQ(CFGetRetainCount(a), 1);
    EXPECT_EQ(objc_retainCount(value), 1);
    CFRelease(dict);
    EXPECT_EQ(objc_retainCount(value), 1);
    objc_release(value);
    CFRelease(a);
    CFRelease(b);
}

TEST(CFDictionary, TypeKeyCallBacksHoldKeysAndCompareEqualStrings)
{
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    CFStringRef a = ownedText("same");
    CFStringRef b = ownedText("same");
    id first = makeObject();
    id second = makeObject();

    CFDictionarySetValue(dict, a, first);
    EXPECT_EQ(CFGetRetainCount(a), 2);
    // The lookup finds the entry made with a, so just the value is swapped: a stays as the stored
    // key, b is compared but not retained, and first drops from 2 to 1.
    CFDictionarySetValue(dict, b, second);
    EXPECT_EQ(CFDictionaryGetCount(dict), 1) << "equal strings are one key";
    EXPECT_EQ(CFDictionaryGetValue(dict, a), second);
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("same")), second);
    EXPECT_TRUE(CFDictionaryContainsKey(dict, CFSTR("same")));
    EXPECT_FALSE(CFDictionaryContainsKey(dict, CFSTR("other")));
    EXPECT_EQ(CFGetRetainCount(b), 1) << "the stored key stays";
    EXPECT_EQ(objc_retainCount(first), 1);

    // Removal goes by equality too, so passing b takes out the entry stored under a and releases
    // a, not b.
    CFDictionaryRemoveValue(dict, b);
    EXPECT_EQ(CFGetRetainCount(a), 1);
    EXPECT_EQ(objc_retainCount(second), 1);

    // The earlier entry is gone, so this time b itself becomes the stored key and is retained. Its
    // count goes 1, 2 and back to 1 when the dictionary is destroyed.
    CFDictionarySetValue(dict, b, first);
    CFRelease(dict);
    EXPECT_EQ(CFGetRetainCount(b), 1) << "destroying the dictionary releases its keys";
    EXPECT_EQ(objc_retainCount(first), 1);
    for (CFTypeRef o : { CFTypeRef(a), CFTypeRef(b), CFTypeRef(first), CFTypeRef(second) })
        CFRelease(o);
}

TEST(CFDictionary, CustomCallBacksAreCalledThroughTheirPointers)
{
    const CFDictionaryKeyCallBacks keyCallBacks
        = { 0, &countingRetain, &countingRelease, nullptr, &countingEqual, &countingHash };
    const CFDictionaryValueCallBacks valueCallBacks = { 0, &countingRetain, &countingRelease, nullptr, &countingEqual };
    counts = {};
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &keyCallBacks, &valueCallBacks);
    int one = 1, alsoOne = 1, two = 2, ten = 10, twenty = 20;

    CFDictionarySetValue(dict, &one, &ten);
    EXPECT_EQ(counts.retains, 2) << "key and value";
    EXPECT_GT(counts.hashes, 0);
    // The call fills caller-supplied arrays with one slot per entry and does no bounds check of
    // its own to rely on. One entry is stored here, so the address of a single pointer serves as
    // an array of one.
    const void* storedKey = nullptr;
    const void* storedValue = nullptr;
    CFDictionaryGetKeysAndValues(dict, &storedKey, &storedValue);
    EXPECT_NE(storedKey, &one) << "the dictionary keeps what retain returned";
    EXPECT_EQ(valueAt(storedKey), 1);
    EXPECT_EQ(valueAt(storedValue), 10);

    int equalsBefore = counts.equals;
    // alsoOne has another address but the same int, so the hash leads to the stored entry and
    // equality confirms it. The old key copy is kept: retains go from 2 to 3 for twenty's copy,
    // and releases from 0 to 1 for ten's.
    CFDictionarySetValue(dict, &alsoOne, &twenty);
    EXPECT_GT(counts.equals, equalsBefore) << "an equal key is found through the equal callback";
    EXPECT_EQ(CFDictionaryGetCount(dict), 1);
    EXPECT_EQ(counts.retains, 3) << "only the new value";
    EXPECT_EQ(counts.releases, 1) << "the replaced value";
    ASSERT_NE(CFDictionaryGetValue(dict, &one), nullptr);
    EXPECT_EQ(valueAt(CFDictionaryGetValue(dict, &one)), 20);

    // The new pair brings retains to 5. Removing the entry for 1 brings releases from 1 to 3, and
    // destroying the dictionary frees the copies of 2 and 10, so both totals end at 5.
    CFDictionarySetValue(dict, &two, &ten);
    CFDictionaryRemoveValue(dict, &alsoOne);
    EXPECT_EQ(counts.releases, 3) << "the removed key and value";
    EXPECT_FALSE(CFDictionaryContainsKey(dict, &one));

    CFRelease(dict);
    EXPECT_EQ(counts.releases, counts.retains) << "destroying it releases the rest";
}

TEST(CFDictionary, KeysAndValuesComeOutInPairs)
{
    const CFDictionaryKeyCallBacks keyCallBacks
        = { 0, &countingRetain, &countingRelease, nullptr, &countingEqual, &countingHash };
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &keyCallBacks, nullptr);
    // The value callbacks are null, so the dictionary stores these addresses as they are and the
    // ints must stay in place while it is read.
    static int values[5];
    for (int i = 0; i < 5; ++i) {
        values[i] = 100 + i;
        // The address of i is the same on each pass. Five distinct keys result because
        // countingRetain stores a copy of the int at the time of the call, so later increments do
        // not alter the stored keys.
        CFDictionarySetValue(dict, &i, &values[i]);
    }
    ASSERT_EQ(CFDictionaryGetCount(dict), 5);
    std::vector<const void*> keys(5), found(5);
    CFDictionaryGetKeysAndValues(dict, keys.data(), found.data());
    std::vector<int> seen;
    // Key k was stored with value 100 + k, so the offset shows that slot i of both arrays belongs
    // to the same entry. The keys are sorted before the comparison because a dictionary promises
    // no order.
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(valueAt(found[i]), valueAt(keys[i]) + 100) << "entry " << i;
        seen.push_back(valueAt(keys[i]));
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int> { 0, 1, 2, 3, 4 }));
    // Either array may be left out.
    CFDictionaryGetKeysAndValues(dict, nullptr, found.data());
    CFDictionaryGetKeysAndValues(dict, keys.data(), nullptr);
    CFRelease(dict);
}

TEST(CFDictionary, SnapshotsAreArraysThatDoNotFollowLaterChanges)
{
    // Declared first so that it ends last: the arrays that allKeys and allValues return remain
    // usable up to the end of the test, beyond the release of the dictionary and of the test's own
    // references.
    AutoreleaseScope scope;
    CFMutableDictionaryRef dict = makeRegistry();
    id k1 = makeObject(), k2 = makeObject(), v1 = makeObject(), v2 = makeObject();
    CFDictionarySetValue(dict, k1, v1);
    CFDictionarySetValue(dict, k2, v2);

    auto keys = reinterpret_cast<CFArrayRef>(objc_send<id>(dict, "allKeys"_sel));
    auto values = reinterpret_cast<CFArrayRef>(objc_send<id>(dict, "allValues"_sel));
    EXPECT_EQ(object_getClass(reinterpret_cast<id>(const_cast<__CFArray*>(keys))), objc_getClass("NSArray"));
    EXPECT_EQ(objc_send<unsigned long>(dict, "count"_sel), 2u);
    ASSERT_EQ(CFArrayGetCount(keys), 2);
    ASSERT_EQ(CFArrayGetCount(values), 2);
    // Entries come out in one order for both arrays.
    for (CFIndex i = 0; i < 2; ++i)
        EXPECT_EQ(CFDictionaryGetValue(dict, CFArrayGetValueAtIndex(keys, i)), CFArrayGetValueAtIndex(values, i));

    // These changes leave the dictionary with k2 to v1 and k3 to v2, a different pairing with
    // still two entries. Each value is then held by the test, the dictionary and the snapshot,
    // making 3; releasing the dictionary brings both to 2.
    CFDictionaryRemoveValue(dict, k1);
    CFDictionarySetValue(dict, k2, v1);
    id k3 = makeObject();
    CFDictionarySetValue(dict, k3, v2);
    EXPECT_EQ(CFArrayGetCount(keys), 2);
    EXPECT_EQ(CFArrayGetCount(values), 2);

    CFRelease(dict);
    // The snapshot of values still holds them.
    EXPECT_EQ(objc_retainCount(v1), 2);
    EXPECT_EQ(objc_retainCount(v2), 2);
    for (id o : { k1, k2, k3, v1, v2 })
        objc_release(o);
}

// A value whose dealloc looks into the dictionary that released it.
struct ReentrantDealloc {
    // A dealloc method receives just the object and the selector, so the dictionary to inspect,
    // the key to look up and the findings travel through statics. The dictionary and key must be
    // set before an instance can die.
    static inline CFMutableDictionaryRef dict = nullptr;
    static inline const void* key = nullptr;
    static inline const void* seenValue = nullptr;
    static inline CFIndex seenCount = -1;
    static inline int deallocs = 0;

    static void dealloc(id self, SEL)
    {
        ++deallocs;
        seenValue = CFDictionaryGetValue(dict, key);
        seenCount = CFDictionaryGetCount(dict);
        // Re-entering with a change must be safe too.
        CFDictionaryRemoveValue(dict, self);
        object_dispose(self);
    }

    static Class cls()
    {
        static Class c = [] {
            Class made = objc_allocateClassPair(NSObject::class_(), "CFDictionaryReentrantValue", 0);
            // The method is added before registration, so no instance can exist without it. The
            // type string describes a void return followed by the two implicit arguments, the
            // object and the selector.
            class_addMethod(made, "dealloc"_sel, imp_cast(&dealloc), "v@:");
            objc_registerClassPair(made);
            return made;
        }();
        return c;
    }
};

// Both paths must finish changing the entry before they release the old value, since that release
// can run code that calls back into the dictionary. Releasing first would let the dealloc find a
// pointer to the object being destroyed.
TEST(CFDictionary, ReleaseComesAfterTheEntryIsUpdated)
{
    CFMutableDictionaryRef dict = makeRegistry();
    id key = makeObject();
    id replacement = makeObject();
    ReentrantDealloc::dict = dict;
    ReentrantDealloc::key = key;

    struct Case {
        const char* what;
        bool remove;
    };
    for (Case c : { Case { "replace", false }, Case { "remove", true } }) {
        SCOPED_TRACE(c.what);
        ReentrantDealloc::deallocs = 0;
        id doomed = class_createInstance(ReentrantDealloc::cls(), 0);
        CFDictionarySetValue(dict, key, doomed);
        // This leaves the dictionary with the last reference, so the replace or remove below runs
        // the dealloc inside that very call, where the lookup sees the state in between.
        objc_release(doomed);
        if (c.remove)
            CFDictionaryRemoveValue(dict, key);
        else
            CFDictionarySetValue(dict, key, replacement);
        EXPECT_EQ(ReentrantDealloc::deallocs, 1);
        // On replace the dealloc must already see the replacement and a count of 1; on remove it
        // must see null and a count of 0.
        EXPECT_EQ(ReentrantDealloc::seenValue, c.remove ? nullptr : replacement);
        EXPECT_EQ(ReentrantDealloc::seenCount, c.remove ? 0 : 1);
        // Empties the dictionary for the next case and drops its hold on replacement. After the
        // remove case the key is already absent and the call changes nothing.
        CFDictionaryRemoveValue(dict, key);
    }
    CFRelease(dict);
    objc_release(replacement);
    objc_release(key);
}

} // namespace
