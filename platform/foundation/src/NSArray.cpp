#include <Foundation/NSArray.h>

namespace {

bool arrayBoolValue(id, SEL) { return false; }

void setupArray(Class cls) { class_addMethod(cls, "boolValue"_sel, imp_cast(&arrayBoolValue), "B@:"); }

} // namespace

OBJC_IMPLEMENT(NSArray, NSObject, &setupArray)
OBJC_IMPLEMENT(NSMutableArray, NSArray, nullptr)

NSArray::~NSArray()
{
    for (id item : items_)
        objc_release(item);
}

NSArray* NSArray::array() { return static_cast<NSArray*>(alloc()->autorelease()); }

NSArray* NSArray::arrayWithObjects(std::initializer_list<id> objects)
{
    return arrayWithVector(std::vector<id>(objects));
}

NSArray* NSArray::arrayWithVector(const std::vector<id>& objects)
{
    NSArray* a = alloc();
    for (id o : objects) {
        if (o)
            a->items_.push_back(objc_retain(o));
    }
    return static_cast<NSArray*>(a->autorelease());
}

NSMutableArray* NSMutableArray::array() { return static_cast<NSMutableArray*>(alloc()->autorelease()); }

void NSMutableArray::addObject(id object)
{
    if (object)
        items_.push_back(objc_retain(object));
}

void NSMutableArray::removeAllObjects()
{
    std::vector<id> old;
    old.swap(items_);
    for (id item : old)
        objc_release(item);
}
