/*
 * Makes bundles from folders and answers questions from their Info.plist, which is read once, when
 * the bundle is made. Both bundleWithPath and mainBundle build through BundleAccess::make; the
 * first returns an autoreleased bundle, the second caches one under a lock. Setting the main path
 * only retires the cached bundle, and the next mainBundle call builds its successor.
 */
#include <Foundation/NSBundle.h>
#include <Foundation/NSPropertyList.h>

#include <CoreFoundation/CFFile_np.h>
#include <Foundation/FoundationHost_np.h>

#include <climits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

struct BundleAccess {
    // A bundle for `path`, with its Info.plist read; count one.
    static NSBundle* make(const std::string& path)
    {
        NSBundle* b = NSBundle::alloc();
        b->path_ = NSString::alloc()->initWithStdString(path);
        b->info_ = NSDictionaryWithContentsOfRealFile_np(path + "/Info.plist");
        // The bundle holds its own reference until the destructor. A null dictionary still leaves
        // a usable bundle, whose lookups then give nil.
        if (b->info_)
            objc_retain(reinterpret_cast<id>(b->info_));
        return b;
    }
};

namespace {

std::string executableFolder()
{
    char buffer[PATH_MAX];
    // readlink writes no terminating NUL, so the string below is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return ".";
    return CFFileSplitPath_np(std::string(buffer, static_cast<size_t>(n))).first;
}

// Main bundles are never released: callers hold mainBundle() without a
// reference, so one replaced by NSBundleSetMainBundlePath_np stays alive here.
struct MainBundles {
    std::mutex lock;
    std::string path;
    NSBundle* current = nullptr;
    std::vector<NSBundle*> retired;
};

MainBundles& mainBundles()
{
    // Never deleted, so the lock and the bundles stay usable while other statics are destroyed at
    // exit.
    static MainBundles* m = new MainBundles;
    return *m;
}

bool isFolder(const std::string& path)
{
    struct stat st { };
    // stat follows links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

NSBundle* asBundle(id self) { return reinterpret_cast<NSBundle*>(self); }

id mainBundleImp(id, SEL) { return NSBundle::mainBundle(); }
id infoDictionaryImp(id self, SEL) { return asBundle(self)->infoDictionary(); }
id bundleIdentifierImp(id self, SEL) { return asBundle(self)->bundleIdentifier(); }
id bundlePathImp(id self, SEL) { return asBundle(self)->bundlePath(); }
id objectForInfoDictionaryKeyImp(id self, SEL, id key)
{
    return asBundle(self)->objectForInfoDictionaryKey(reinterpret_cast<NSString*>(key));
}

void setupBundle(Class cls)
{
    class_addMethod(cls, "infoDictionary"_sel, imp_cast(&infoDictionaryImp), "@@:");
    class_addMethod(cls, "bundleIdentifier"_sel, imp_cast(&bundleIdentifierImp), "@@:");
    class_addMethod(cls, "bundlePath"_sel, imp_cast(&bundlePathImp), "@@:");
    class_addMethod(cls, "objectForInfoDictionaryKey:"_sel, imp_cast(&objectForInfoDictionaryKeyImp), "@@:@");
    // Class methods are looked up in the metaclass, hence object_getClass of the class itself.
    class_addMethod(object_getClass(reinterpret_cast<id>(cls)), "mainBundle"_sel, imp_cast(&mainBundleImp), "@@:");
}

} // namespace

OBJC_IMPLEMENT(NSBundle, NSObject, &setupBundle)

NSBundle::~NSBundle()
{
    objc_release(reinterpret_cast<id>(path_));
    objc_release(reinterpret_cast<id>(info_));
}

NSBundle* NSBundle::mainBundle()
{
    MainBundles& m = mainBundles();
    std::lock_guard guard(m.lock);
    // Building under the lock keeps two first callers from each making a main bundle.
    if (!m.current)
        m.current = BundleAccess::make(m.path.empty() ? executableFolder() : m.path);
    return m.current;
}

NSBundle* NSBundle::bundleWithPath(const NSString* path)
{
    // Only the folder is required; one without an Info.plist still gives a bundle.
    if (!path || path->str().empty() || !isFolder(path->str()))
        return nullptr;
    return static_cast<NSBundle*>(BundleAccess::make(path->str())->autorelease());
}

void NSBundleSetMainBundlePath_np(const std::string& path)
{
    MainBundles& m = mainBundles();
    std::lock_guard guard(m.lock);
    // Nothing is read or checked here. An empty path makes the next mainBundle call use the
    // executable's folder again.
    m.path = path;
    if (m.current)
        m.retired.push_back(m.current);
    m.current = nullptr;
}

NSString* NSBundle::bundleIdentifier() const
{
    id value = objectForInfoDictionaryKey(NSSTR("CFBundleIdentifier"));
    // A property list may hold any kind under this key; a number, for example, must not be cast to
    // a string.
    if (!value || !reinterpret_cast<NSObject*>(value)->isKindOfClass(NSString::class_()))
        return nullptr;
    return reinterpret_cast<NSString*>(value);
}

id NSBundle::objectForInfoDictionaryKey(const NSString* key) const
{
    return info_ ? info_->objectForKey(key) : nullptr;
}
