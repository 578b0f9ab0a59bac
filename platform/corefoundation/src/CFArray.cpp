// Arrays: the runtime classes behind CFArrayRef, NSArray and
// NSMutableArray, and the C functions over them.
#include <CoreFoundation/CFArray_np.h>

#include <utility>

namespace {

const void* typeRetain(CFAllocatorRef, const void* value) { return CFRetain(value); }
void typeRelease(CFAllocatorRef, const void* value) { CFRelease(value); }

} // namespace

const CFArrayCallBacks kCFTypeArrayCallBacks = { 0, &typeRetain, &typeRelease, nullptr, &CFEqual };

OBJC_IMPLEMENT_AS(__CFArray, "NSArray", NSObject, nullptr)

// The same storage under its mutable name.
Class __CFArray::mutableClass()
{
    static Class cls = ObjcCxxStorage<__CFArray>::registerClass("NSMutableArray", class_());
    return cls;
}
[[maybe_unused]] static const Class registeredMutableArray = __CFArray::mutableClass();

__CFArray::__CFArray() : callBacks_(kCFTypeArrayCallBacks) { }

__CFArray::~__CFArray() { removeAll(); }

__CFArray* __CFArray::create(Class cls, const CFArrayCallBacks* callBacks)
{
    auto* array = static_cast<__CFArray*>(class_createInstance(cls, 0));
    array->callBacks_ = callBacks ? *callBacks : CFArrayCallBacks { 0, nullptr, nullptr, nullptr, nullptr };
    return array;
}

void __CFArray::append(const void* value)
{
    const void* stored = callBacks_.retain ? callBacks_.retain(kCFAllocatorDefault, value) : value;
    items_.push_back(static_cast<id>(const_cast<void*>(stored)));
}

// Values are given up only once the array no longer lists them, so a
// dealloc run by a release sees a consistent array; the callback is a copy,
// so a release that ends the array itself cannot pull it away mid-way.
void __CFArray::removeAll()
{
    std::vector<id> values = std::move(items_);
    items_.clear();
    CFArrayReleaseCallBack release = callBacks_.release;
    if (!release)
        return;
    for (id value : values)
        release(kCFAllocatorDefault, value);
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues, const CFArrayCallBacks* callBacks)
{
    if (numValues < 0 || (!values && numValues > 0))
        return nullptr;
    __CFArray* array = __CFArray::create(__CFArray::class_(), callBacks);
    for (CFIndex i = 0; i < numValues; ++i)
        array->append(values[i]);
    return array;
}

CFIndex CFArrayGetCount(CFArrayRef theArray) { return theArray ? theArray->count() : 0; }

const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx)
{
    return theArray ? theArray->valueAt(idx) : nullptr;
}
