/*
 * Adds message sending and the NSArray constructors to Core Foundation's array classes, whose
 * storage and append do the real work. The methods added at start-up turn a message such as count
 * into a call on the C++ object. Objects enter through arrayWithVector or addObject, which both
 * drop nil.
 */
#include <Foundation/NSArray.h>

namespace {

// Foundation's methods of Core Foundation's array classes.
NSUInteger countImp(id self, SEL) { return reinterpret_cast<NSArray*>(self)->count(); }
id objectAtIndexImp(id self, SEL, NSUInteger index) { return reinterpret_cast<NSArray*>(self)->objectAtIndex(index); }

void addArrayMethods(Class cls)
{
    class_addMethod(cls, "count"_sel, imp_cast(&countImp), "Q@:");
    class_addMethod(cls, "objectAtIndex:"_sel, imp_cast(&objectAtIndexImp), "@@:Q");
}

} // namespace

Class NSArray::class_() { return __CFArray::class_(); }
Class NSMutableArray::class_() { return __CFArray::mutableClass(); }
// Core Foundation makes these classes, so the methods are added by a static initializer instead of
// a class setup function.
[[maybe_unused]] static const bool arrayMethodsAdded = (addArrayMethods(NSArray::class_()), true);

NSArray* NSArray::array() { return static_cast<NSArray*>(alloc()->autorelease()); }

NSArray* NSArray::arrayWithObjects(std::initializer_list<id> objects)
{
    return arrayWithVector(std::vector<id>(objects));
}

NSArray* NSArray::arrayWithVector(const std::vector<id>& objects)
{
    NSArray* a = alloc();
    for (id o : objects) {
        // Skipping nil shifts later entries down: {a, nil, b} gives a at 0 and b at 1.
        if (o)
            a->append(o);
    }
    return static_cast<NSArray*>(a->autorelease());
}

NSMutableArray* NSMutableArray::array() { return static_cast<NSMutableArray*>(alloc()->autorelease()); }

void NSMutableArray::addObject(id object)
{
    if (object)
        append(object);
}

void NSMutableArray::removeAllObjects() { removeAll(); }
