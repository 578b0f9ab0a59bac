// Class registry, selector table, method tables and reference counting.
//
// All work of the platform runs on a process's main thread, but the tables
// are guarded by one lock so a stray lookup from another thread is safe.
//
// Each class keeps a cache of what it answers, read without the lock by
// objc_msgSend's fast path (objc_msgSend.S) and by objc_msg_lookup: an
// open-addressed table of selector and implementation pairs. Entries are
// only ever added to a table, under the lock, implementation before
// selector, so a reader that finds the selector finds its implementation.
// Any change to any method table empties every cache (a hook must be seen
// by the very next send); an emptied or outgrown table is kept, never freed,
// since a reader on another thread may still be in it.
#include <objc/NSObject.h>
#include <objc/ObjcHost_np.h>

#include <atomic>
#include <cstddef>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct objc_selector {
    std::string name;
};

struct objc_method {
    SEL name;
    IMP imp;
    std::string types;
};

struct MethodCacheEntry {
    std::atomic<SEL> sel;
    std::atomic<IMP> imp;
};

// Laid out as objc_msgSend.S reads it: the mask (slots - 1) first, the
// slots from byte 16, sixteen bytes each, a selector's first slot at
// (address >> 3) & mask.
struct MethodCache {
    uintptr_t mask;
    uintptr_t occupied;
    MethodCacheEntry entries[1];
};

struct objc_class : objc_object_np {
    // At byte 16, where objc_msgSend.S reads it; never null.
    std::atomic<MethodCache*> cache;
    std::string name;
    Class superclass = nullptr;
    bool meta = false;
    bool registered = false;
    size_t instanceSize = 0;
    void (*construct)(void*) = nullptr;
    void (*destruct)(void*) = nullptr;
    // Own methods, in insertion order for class_copyMethodList.
    std::vector<std::unique_ptr<objc_method>> methods;
    std::unordered_map<SEL, objc_method*> byName;
    long live = 0;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(objc_class, cache) == 16, "objc_msgSend.S reads a class's cache at byte 16");
static_assert(offsetof(MethodCache, entries) == 16 && sizeof(MethodCacheEntry) == 16,
              "objc_msgSend.S reads the slots from byte 16, sixteen bytes each");
#pragma GCC diagnostic pop

namespace {

// What every class starts with and goes back to: one slot that matches no
// selector, so every send looks the method up.
MethodCache emptyCache {};

constexpr long kImmortal = 0x4000000000000000L;
// The count of an object whose dealloc is running. It is above kImmortal, so
// a retain and release that the teardown does on the object (handing it to
// something that holds it briefly) leave it alone instead of starting a
// second dealloc.
constexpr long kDeallocating = kImmortal + 1;

std::recursive_mutex& lock()
{
    static auto* m = new std::recursive_mutex;
    return *m;
}

std::unordered_map<std::string, std::unique_ptr<objc_selector>>& selectors()
{
    static auto* s = new std::unordered_map<std::string, std::unique_ptr<objc_selector>>;
    return *s;
}

std::unordered_map<std::string, Class>& classes()
{
    static auto* c = new std::unordered_map<std::string, Class>;
    return *c;
}

// Every class ever made, registered or not, so nothing is freed.
std::vector<std::unique_ptr<objc_class>>& allClasses()
{
    static auto* c = new std::vector<std::unique_ptr<objc_class>>;
    return *c;
}

// The classes whose caches hold something, and the tables no class uses
// any more (kept for readers still in them).
std::vector<Class>& cachedClasses()
{
    static auto* c = new std::vector<Class>;
    return *c;
}

std::vector<MethodCache*>& retiredCaches()
{
    static auto* r = new std::vector<MethodCache*>;
    return *r;
}

uintptr_t firstSlot(const MethodCache* cache, SEL sel) { return (reinterpret_cast<uintptr_t>(sel) >> 3) & cache->mask; }

// What the class's cache holds for `sel`, or null; needs no lock.
IMP cachedImplementation(Class cls, SEL sel)
{
    const MethodCache* cache = cls->cache.load(std::memory_order_acquire);
    for (uintptr_t i = firstSlot(cache, sel), probes = 0; probes <= cache->mask; i = (i + 1) & cache->mask, ++probes) {
        SEL found = cache->entries[i].sel.load(std::memory_order_acquire);
        if (found == sel)
            return cache->entries[i].imp.load(std::memory_order_relaxed);
        if (found == nullptr)
            return nullptr;
    }
    return nullptr;
}

MethodCache* newCache(uintptr_t slots)
{
    size_t bytes = offsetof(MethodCache, entries) + slots * sizeof(MethodCacheEntry);
    auto* cache = static_cast<MethodCache*>(calloc(1, bytes));
    if (!cache) {
        fprintf(stderr, "objc: out of memory for a method cache\n");
        abort();
    }
    cache->mask = slots - 1;
    return cache;
}

void putInCache(MethodCache* cache, SEL sel, IMP imp)
{
    uintptr_t i = firstSlot(cache, sel);
    while (cache->entries[i].sel.load(std::memory_order_relaxed) != nullptr)
        i = (i + 1) & cache->mask;
    cache->entries[i].imp.store(imp, std::memory_order_relaxed);
    cache->entries[i].sel.store(sel, std::memory_order_release);
    cache->occupied++;
}

// Adds what `cls` answers `sel` with; under the lock. A table at half full
// is replaced by one twice its size.
void cacheImplementation(Class cls, SEL sel, IMP imp)
{
    MethodCache* cache = cls->cache.load(std::memory_order_relaxed);
    if (cache == &emptyCache || (cache->occupied + 1) * 2 > cache->mask + 1) {
        uintptr_t slots = cache == &emptyCache ? 8 : (cache->mask + 1) * 2;
        MethodCache* grown = newCache(slots);
        if (cache != &emptyCache) {
            for (uintptr_t i = 0; i <= cache->mask; ++i)
                if (SEL old = cache->entries[i].sel.load(std::memory_order_relaxed))
                    putInCache(grown, old, cache->entries[i].imp.load(std::memory_order_relaxed));
            retiredCaches().push_back(cache);
        } else {
            cachedClasses().push_back(cls);
        }
        cls->cache.store(grown, std::memory_order_release);
        cache = grown;
    }
    putInCache(cache, sel, imp);
}

// Empties every cache; under the lock, after any method table changed.
void flushCaches()
{
    for (Class cls : cachedClasses()) {
        retiredCaches().push_back(cls->cache.load(std::memory_order_relaxed));
        cls->cache.store(&emptyCache, std::memory_order_release);
    }
    cachedClasses().clear();
}

objc_method* ownMethod(Class cls, SEL sel)
{
    auto it = cls->byName.find(sel);
    return it == cls->byName.end() ? nullptr : it->second;
}

objc_method* findMethod(Class cls, SEL sel)
{
    for (Class c = cls; c; c = c->superclass) {
        if (objc_method* m = ownMethod(c, sel))
            return m;
    }
    return nullptr;
}

void addOwn(Class cls, SEL sel, IMP imp, const char* types)
{
    auto m = std::make_unique<objc_method>();
    m->name = sel;
    m->imp = imp;
    m->types = types ? types : "";
    cls->byName[sel] = m.get();
    cls->methods.push_back(std::move(m));
    flushCaches();
}

Class makeClass(Class superclass, const char* name)
{
    auto cls = std::make_unique<objc_class>();
    auto meta = std::make_unique<objc_class>();
    meta->name = name;
    meta->meta = true;
    meta->objcRetainCount = kImmortal;
    meta->cache = &emptyCache;
    cls->cache = &emptyCache;
    cls->name = name;
    cls->objcRetainCount = kImmortal;
    cls->superclass = superclass;
    if (superclass) {
        cls->instanceSize = superclass->instanceSize;
        cls->construct = superclass->construct;
        cls->destruct = superclass->destruct;
        meta->superclass = superclass->isa;
        meta->isa = superclass->isa->isa; // the root metaclass
    } else {
        // Root: its metaclass inherits from the root class, so classes
        // answer the root's instance methods too.
        meta->superclass = cls.get();
        meta->isa = meta.get();
    }
    cls->isa = meta.get();
    Class result = cls.get();
    allClasses().push_back(std::move(cls));
    allClasses().push_back(std::move(meta));
    return result;
}

// The count of any object, class objects included: every one of them starts
// with objc_object_np.
long& countOf(id obj) { return static_cast<objc_object_np*>(obj)->objcRetainCount; }

struct PoolStack {
    std::vector<id> objects;
};

thread_local PoolStack poolStack;

} // namespace

extern "C" {

SEL sel_registerName(const char* name)
{
    std::lock_guard guard(lock());
    auto& table = selectors();
    auto it = table.find(name);
    if (it != table.end())
        return it->second.get();
    auto sel = std::make_unique<objc_selector>();
    sel->name = name;
    SEL result = sel.get();
    table.emplace(name, std::move(sel));
    return result;
}

const char* sel_getName(SEL sel) { return sel ? sel->name.c_str() : "<null selector>"; }

Class objc_getClass(const char* name)
{
    if (!name)
        return nullptr;
    std::lock_guard guard(lock());
    auto it = classes().find(name);
    return it == classes().end() ? nullptr : it->second;
}

Class objc_lookUpClass(const char* name) { return objc_getClass(name); }

Class objc_allocateClassPair(Class superclass, const char* name, size_t extraBytes)
{
    if (!name)
        return nullptr;
    std::lock_guard guard(lock());
    if (classes().count(name))
        return nullptr;
    Class cls = makeClass(superclass, name);
    cls->instanceSize += extraBytes;
    return cls;
}

void objc_registerClassPair(Class cls)
{
    if (!cls || cls->meta)
        return;
    std::lock_guard guard(lock());
    cls->registered = true;
    classes()[cls->name] = cls;
}

void objc_unregisterClass_np(Class cls)
{
    if (!cls)
        return;
    std::lock_guard guard(lock());
    auto it = classes().find(cls->name);
    if (it != classes().end() && it->second == cls)
        classes().erase(it);
    cls->registered = false;
}

Class objc_registerCxxClass(const char* name, Class superclass, size_t size, void (*construct)(void*),
                            void (*destruct)(void*))
{
    std::lock_guard guard(lock());
    if (Class existing = objc_getClass(name))
        return existing;
    Class cls = makeClass(superclass, name);
    cls->instanceSize = size;
    cls->construct = construct;
    cls->destruct = destruct;
    objc_registerClassPair(cls);
    return cls;
}

const char* class_getName(Class cls) { return cls ? cls->name.c_str() : "nil"; }
Class class_getSuperclass(Class cls) { return cls ? cls->superclass : nullptr; }
Class object_getClass(id obj) { return obj ? obj->isa : nullptr; }
BOOL class_isMetaClass(Class cls) { return cls && cls->meta; }

BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types)
{
    if (!cls || !name || !imp)
        return NO;
    std::lock_guard guard(lock());
    if (ownMethod(cls, name))
        return NO;
    addOwn(cls, name, imp, types);
    return YES;
}

IMP class_replaceMethod(Class cls, SEL name, IMP imp, const char* types)
{
    if (!cls || !name || !imp)
        return nullptr;
    std::lock_guard guard(lock());
    if (objc_method* m = ownMethod(cls, name)) {
        IMP old = m->imp;
        m->imp = imp;
        flushCaches();
        return old;
    }
    addOwn(cls, name, imp, types);
    return nullptr;
}

BOOL class_removeMethod_np(Class cls, SEL name)
{
    if (!cls || !name)
        return NO;
    std::lock_guard guard(lock());
    auto it = cls->byName.find(name);
    if (it == cls->byName.end())
        return NO;
    objc_method* m = it->second;
    cls->byName.erase(it);
    for (auto i = cls->methods.begin(); i != cls->methods.end(); ++i) {
        if (i->get() == m) {
            cls->methods.erase(i);
            break;
        }
    }
    flushCaches();
    return YES;
}

Method class_getInstanceMethod(Class cls, SEL name)
{
    if (!cls || !name)
        return nullptr;
    std::lock_guard guard(lock());
    return findMethod(cls, name);
}

Method class_getClassMethod(Class cls, SEL name) { return cls ? class_getInstanceMethod(cls->isa, name) : nullptr; }

IMP class_getMethodImplementation(Class cls, SEL name)
{
    Method m = class_getInstanceMethod(cls, name);
    return m ? m->imp : nullptr;
}

BOOL class_respondsToSelector(Class cls, SEL name) { return class_getInstanceMethod(cls, name) != nullptr; }

Method* class_copyMethodList(Class cls, unsigned int* outCount)
{
    if (outCount)
        *outCount = 0;
    if (!cls)
        return nullptr;
    std::lock_guard guard(lock());
    auto* list = static_cast<Method*>(calloc(cls->methods.size() + 1, sizeof(Method)));
    if (!list)
        return nullptr;
    unsigned int n = 0;
    for (auto& m : cls->methods)
        list[n++] = m.get();
    if (outCount)
        *outCount = n;
    return list;
}

SEL method_getName(Method m) { return m ? m->name : nullptr; }
IMP method_getImplementation(Method m) { return m ? m->imp : nullptr; }
const char* method_getTypeEncoding(Method m) { return m ? m->types.c_str() : nullptr; }

IMP method_setImplementation(Method m, IMP imp)
{
    if (!m || !imp)
        return nullptr;
    std::lock_guard guard(lock());
    IMP old = m->imp;
    m->imp = imp;
    flushCaches();
    return old;
}

id class_createInstance(Class cls, size_t extraBytes)
{
    if (!cls || cls->meta || !cls->construct)
        return nullptr;
    size_t size = cls->instanceSize + extraBytes;
    void* storage = calloc(1, size);
    if (!storage) {
        fprintf(stderr, "objc: out of memory making an instance of %s\n", cls->name.c_str());
        abort();
    }
    id obj = static_cast<id>(storage);
    cls->construct(storage);
    obj->isa = cls;
    countOf(obj) = 1;
    {
        std::lock_guard guard(lock());
        cls->live++;
    }
    return obj;
}

id object_dispose(id obj)
{
    if (!obj)
        return nullptr;
    Class cls = obj->isa;
    {
        std::lock_guard guard(lock());
        cls->live--;
    }
    if (cls->destruct)
        cls->destruct(obj);
    free(obj);
    return nullptr;
}

long objc_liveInstanceCount(Class cls)
{
    if (!cls)
        return 0;
    std::lock_guard guard(lock());
    return cls->live;
}

IMP objc_msg_lookup(id receiver, SEL op)
{
    if (!receiver || !op)
        return nullptr;
    Class cls = receiver->isa;
    if (IMP imp = cachedImplementation(cls, op))
        return imp;
    std::lock_guard guard(lock());
    objc_method* m = findMethod(cls, op);
    if (m == nullptr)
        return nullptr;
    cacheImplementation(cls, op, m->imp);
    return m->imp;
}

// The lookup of objc_msgSend and objc_msgSend_stret (objc_msgSend.S) when
// the fast path missed, for a receiver that is not nil: the implementation
// to jump to, or the one-line error and an abort when nothing answers.
__attribute__((visibility("hidden"))) IMP objc_msgSend_lookup(id receiver, SEL op)
{
    IMP imp = objc_msg_lookup(receiver, op);
    if (imp == nullptr)
        objc_unrecognizedSelector(receiver, op);
    return imp;
}

void objc_unrecognizedSelector(id receiver, SEL op)
{
    Class cls = receiver->isa;
    fprintf(stderr, "objc: %s%s does not respond to %s\n", cls->meta ? "+" : "-", cls->name.c_str(), sel_getName(op));
    fflush(stderr);
    abort();
}

id objc_retain(id obj)
{
    if (obj && countOf(obj) < kImmortal)
        countOf(obj)++;
    return obj;
}

void objc_release(id obj)
{
    if (!obj || countOf(obj) >= kImmortal)
        return;
    if (countOf(obj) <= 0) {
        fprintf(stderr, "objc: over-release of %s %p\n", obj->isa->name.c_str(), static_cast<void*>(obj));
        fflush(stderr);
        abort();
    }
    if (--countOf(obj) == 0) {
        countOf(obj) = kDeallocating;
        objc_send<void>(obj, "dealloc"_sel);
    }
}

id objc_autorelease(id obj)
{
    if (obj)
        poolStack.objects.push_back(obj);
    return obj;
}

long objc_retainCount(id obj) { return obj ? countOf(obj) : 0; }

void objc_makeImmortal_np(id obj)
{
    if (obj)
        countOf(obj) = kImmortal;
}

void* objc_autoreleasePoolPush(void)
{
    // The token is the stack depth at the start of the scope, plus one so
    // it is never null.
    return reinterpret_cast<void*>(poolStack.objects.size() + 1);
}

void objc_autoreleasePoolPop(void* token)
{
    size_t mark = reinterpret_cast<size_t>(token) - 1;
    // Releasing can autorelease more objects; keep going until the scope is
    // back to where it began.
    while (poolStack.objects.size() > mark) {
        id obj = poolStack.objects.back();
        poolStack.objects.pop_back();
        objc_release(obj);
    }
}

} // extern "C"
