// Ownership in CFMutableDictionary: what it holds, when it lets go, and
// that a dealloc run by its releases sees a consistent dictionary.
#include <CoreFoundation/CFDictionary.h>

#include <gtest/gtest.h>

namespace {

// Values and keys of a run-time class, so live instances can be counted.
Class testClass()
{
    static Class cls = [] {
        Class c = objc_allocateClassPair(NSObject::class_(), "CFDictionaryTestObject", 0);
        objc_registerClassPair(c);
        return c;
    }();
    return cls;
}

id makeObject() { return class_createInstance(testClass(), 0); }

CFMutableDictionaryRef makeRegistry()
{
    return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, nullptr, &kCFTypeDictionaryValueCallBacks);
}

TEST(CFDictionary, HoldsValuesNotKeysAndLetsGoOnReplaceRemoveAndDestroy)
{
    long before = objc_liveInstanceCount(testClass());
    CFMutableDictionaryRef dict = makeRegistry();
    id key = makeObject();
    id first = makeObject();
    id second = makeObject();

    CFDictionarySetValue(dict, key, first);
    EXPECT_EQ(objc_retainCount(key), 1) << "keys are not held";
    EXPECT_EQ(objc_retainCount(first), 2);
    EXPECT_EQ(CFDictionaryGetValue(dict, key), first);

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

    CFDictionarySetValue(dict, key, first);
    objc_release(first);
    EXPECT_EQ(objc_liveInstanceCount(testClass()), before + 3) << "the dictionary keeps the value alive";
    CFRelease(dict);
    EXPECT_EQ(objc_liveInstanceCount(testClass()), before + 2) << "destroying the dictionary releases its values";

    objc_release(second);
    objc_release(key);
    EXPECT_EQ(objc_liveInstanceCount(testClass()), before);
}

TEST(CFDictionary, KeysAreIdentitiesWithoutKeyCallBacks)
{
    CFMutableDictionaryRef dict = makeRegistry();
    NSString* a = NSString::alloc()->initWithStdString("same");
    NSString* b = NSString::alloc()->initWithStdString("same");
    id value = makeObject();
    CFDictionarySetValue(dict, a, value);
    EXPECT_EQ(CFDictionaryGetValue(dict, a), value);
    EXPECT_EQ(CFDictionaryGetValue(dict, b), nullptr);
    CFRelease(dict);
    objc_release(value);
    objc_release(a);
    objc_release(b);
}

TEST(CFDictionary, TypeKeyCallBacksHoldKeysAndCompareByValue)
{
    CFMutableDictionaryRef dict =
        CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    NSString* a = NSString::alloc()->initWithStdString("same");
    NSString* b = NSString::alloc()->initWithStdString("same");
    id first = makeObject();
    id second = makeObject();

    CFDictionarySetValue(dict, a, first);
    EXPECT_EQ(objc_retainCount(a), 2);
    CFDictionarySetValue(dict, b, second);
    EXPECT_EQ(CFDictionaryGetCount(dict), 1) << "equal strings are one key";
    EXPECT_EQ(CFDictionaryGetValue(dict, a), second);
    EXPECT_EQ(objc_retainCount(b), 1) << "the stored key stays";
    EXPECT_EQ(objc_retainCount(first), 1);

    CFDictionaryRemoveValue(dict, b);
    EXPECT_EQ(objc_retainCount(a), 1);
    EXPECT_EQ(objc_retainCount(second), 1);

    CFDictionarySetValue(dict, b, first);
    CFRelease(dict);
    EXPECT_EQ(objc_retainCount(b), 1) << "destroying the dictionary releases its keys";
    EXPECT_EQ(objc_retainCount(first), 1);
    for (id o : {reinterpret_cast<id>(a), reinterpret_cast<id>(b), first, second})
        objc_release(o);
}

TEST(CFDictionary, SnapshotsDoNotFollowLaterChanges)
{
    AutoreleaseScope scope;
    CFMutableDictionaryRef dict = makeRegistry();
    id k1 = makeObject(), k2 = makeObject(), v1 = makeObject(), v2 = makeObject();
    CFDictionarySetValue(dict, k1, v1);
    CFDictionarySetValue(dict, k2, v2);

    NSArray* keys = objc_send<NSArray*>(dict, "allKeys"_sel);
    NSArray* values = objc_send<NSArray*>(dict, "allValues"_sel);
    ASSERT_EQ(keys->count(), 2u);
    ASSERT_EQ(values->count(), 2u);
    // Entries come out in one order for both arrays.
    for (NSUInteger i = 0; i < 2; ++i)
        EXPECT_EQ(CFDictionaryGetValue(dict, keys->objectAtIndex(i)), values->objectAtIndex(i));

    CFDictionaryRemoveValue(dict, k1);
    CFDictionarySetValue(dict, k2, v1);
    id k3 = makeObject();
    CFDictionarySetValue(dict, k3, v2);
    EXPECT_EQ(keys->count(), 2u);
    EXPECT_EQ(values->count(), 2u);
    EXPECT_EQ(dict->allKeys()->count(), 2u);

    CFRelease(dict);
    // The snapshot of values still holds them.
    EXPECT_EQ(objc_retainCount(v1), 2);
    EXPECT_EQ(objc_retainCount(v2), 2);
    for (id o : {k1, k2, k3, v1, v2})
        objc_release(o);
}

// A value whose dealloc looks into the dictionary that released it.
struct ReentrantDealloc {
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
            class_addMethod(made, "dealloc"_sel, imp_cast(&dealloc), "v@:");
            objc_registerClassPair(made);
            return made;
        }();
        return c;
    }
};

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
    for (Case c : {Case {"replace", false}, Case {"remove", true}}) {
        SCOPED_TRACE(c.what);
        ReentrantDealloc::deallocs = 0;
        id doomed = class_createInstance(ReentrantDealloc::cls(), 0);
        CFDictionarySetValue(dict, key, doomed);
        objc_release(doomed);
        if (c.remove)
            CFDictionaryRemoveValue(dict, key);
        else
            CFDictionarySetValue(dict, key, replacement);
        EXPECT_EQ(ReentrantDealloc::deallocs, 1);
        EXPECT_EQ(ReentrantDealloc::seenValue, c.remove ? nullptr : replacement);
        EXPECT_EQ(ReentrantDealloc::seenCount, c.remove ? 0 : 1);
        CFDictionaryRemoveValue(dict, key);
    }
    CFRelease(dict);
    objc_release(replacement);
    objc_release(key);
}

} // namespace
