// The root class's table methods.
#include <objc/NSObject.h>

namespace {

id retainImp(id self, SEL) { return objc_retain(self); }
void releaseImp(id self, SEL) { objc_release(self); }
id autoreleaseImp(id self, SEL) { return objc_autorelease(self); }
long retainCountImp(id self, SEL) { return objc_retainCount(self); }
id initImp(id self, SEL) { return self; }
// Reached from objc_release when the count falls from 1 to 0. object_dispose runs the class's
// destruct and frees the storage, so an override must send this last and not touch self
// afterwards.
void deallocImp(id self, SEL) { object_dispose(self); }
// An instance answers its isa. A class object's isa is a metaclass, so it answers itself instead
// of exposing the metaclass.
Class classImp(id self, SEL) { return class_isMetaClass(self->isa) ? reinterpret_cast<Class>(self) : self->isa; }
bool respondsImp(id self, SEL, SEL sel) { return class_respondsToSelector(self->isa, sel); }
bool isKindOfClassImp(id self, SEL, Class cls) { return reinterpret_cast<NSObject*>(self)->isKindOfClass(cls); }
bool instancesRespondImp(id self, SEL, SEL sel) { return class_respondsToSelector(reinterpret_cast<Class>(self), sel); }
bool isEqualImp(id self, SEL, id other) { return self == other; }
// The address agrees with isEqual:, which compares pointers; a subclass that overrides one must
// override the other to keep equal objects hashing alike.
size_t hashImp(id self, SEL) { return reinterpret_cast<size_t>(self); }
id allocImp(id self, SEL) { return class_createInstance(reinterpret_cast<Class>(self), 0); }
// Creates the instance directly, so an overridden alloc is bypassed, while init is sent and a
// subclass's override runs.
id newImp(id self, SEL) { return objc_send<id>(class_createInstance(reinterpret_cast<Class>(self), 0), "init"_sel); }

void setupNSObject(Class cls)
{
    class_addMethod(cls, "retain"_sel, imp_cast(&retainImp), "@@:");
    class_addMethod(cls, "release"_sel, imp_cast(&releaseImp), "v@:");
    class_addMethod(cls, "autorelease"_sel, imp_cast(&autoreleaseImp), "@@:");
    class_addMethod(cls, "retainCount"_sel, imp_cast(&retainCountImp), "q@:");
    class_addMethod(cls, "init"_sel, imp_cast(&initImp), "@@:");
    class_addMethod(cls, "dealloc"_sel, imp_cast(&deallocImp), "v@:");
    class_addMethod(cls, "class"_sel, imp_cast(&classImp), "#@:");
    class_addMethod(cls, "respondsToSelector:"_sel, imp_cast(&respondsImp), "B@::");
    class_addMethod(cls, "isKindOfClass:"_sel, imp_cast(&isKindOfClassImp), "B@:#");
    class_addMethod(cls, "isEqual:"_sel, imp_cast(&isEqualImp), "B@:@");
    class_addMethod(cls, "hash"_sel, imp_cast(&hashImp), "Q@:");
    // A class object's methods live in its isa, the metaclass; added there, these three are
    // answered by classes and not by instances.
    Class meta = object_getClass(reinterpret_cast<id>(cls));
    class_addMethod(meta, "alloc"_sel, imp_cast(&allocImp), "@@:");
    class_addMethod(meta, "new"_sel, imp_cast(&newImp), "@@:");
    class_addMethod(meta, "instancesRespondToSelector:"_sel, imp_cast(&instancesRespondImp), "B@::");
    // The metaclass inherits the root's instance methods, but a class object
    // is immortal: retain and release are no-ops on it, as objc_retain does.
}

id poolInit(id self, SEL) { return reinterpret_cast<id>(reinterpret_cast<NSAutoreleasePool*>(self)->init()); }
void poolDrain(id self, SEL) { reinterpret_cast<NSAutoreleasePool*>(self)->drain(); }

void setupPool(Class cls)
{
    class_addMethod(cls, "init"_sel, imp_cast(&poolInit), "@@:");
    class_addMethod(cls, "drain"_sel, imp_cast(&poolDrain), "v@:");
}

} // namespace

Class NSObject::class_()
{
    // The static runs the setup once, on first use. The null superclass makes this a root class.
    static Class cls = [] {
        Class c = objc_registerCxxClass("NSObject", nullptr, sizeof(NSObject), &ObjcCxxStorage<NSObject>::construct,
                                        &ObjcCxxStorage<NSObject>::destruct);
        setupNSObject(c);
        return c;
    }();
    return cls;
}
// Forces registration during static initialisation, so a lookup by name can succeed before any C++
// code calls class_().
[[maybe_unused]] static const Class objc_registered_NSObject = NSObject::class_();

id NSObject::allocInit(Class cls) { return objc_send<id>(objc_send<id>(cls, "alloc"_sel), "init"_sel); }

bool NSObject::isKindOfClass(Class cls) const
{
    // Walks from the object's own class to the root; a null cls matches nothing and gives false.
    for (Class c = isa; c; c = class_getSuperclass(c)) {
        if (c == cls)
            return true;
    }
    return false;
}

// Sent as a message, like the two below, so overrides and replaced methods take effect for C++
// callers too.
bool NSObject::respondsToSelector(SEL sel) const { return objc_send<bool>(this, "respondsToSelector:"_sel, sel); }
bool NSObject::isEqual(const NSObject* other) const { return objc_send<bool>(this, "isEqual:"_sel, other); }
size_t NSObject::hash() const { return objc_send<size_t>(this, "hash"_sel); }

OBJC_IMPLEMENT(NSAutoreleasePool, NSObject, &setupPool)

NSAutoreleasePool* NSAutoreleasePool::init()
{
    token_ = objc_autoreleasePoolPush();
    return this;
}

void NSAutoreleasePool::drain()
{
    // With 3 objects pending at init the token is 4, and this releases from the top until 3
    // remain. It must precede release(), which may free this pool and token_ with it.
    objc_autoreleasePoolPop(token_);
    release();
}
