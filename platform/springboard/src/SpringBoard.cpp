#include <SpringBoard/SpringBoard.h>

namespace {

id sharedApplicationImp(id, SEL) { return SpringBoard::sharedApplication(); }
id frontMostImp(id self, SEL) { return reinterpret_cast<SpringBoard*>(self)->frontMostApplication(); }

void setupSpringBoard(Class cls)
{
    class_addMethod(cls, "_accessibilityFrontMostApplication"_sel, imp_cast(&frontMostImp), "@@:");
    class_addMethod(object_getClass(reinterpret_cast<id>(cls)), "sharedApplication"_sel,
                    imp_cast(&sharedApplicationImp), "@@:");
}

} // namespace

OBJC_IMPLEMENT_ON_DEMAND(SpringBoard, NSObject, &setupSpringBoard)

SpringBoard* SpringBoard::sharedApplication()
{
    static SpringBoard* shared = objc_immortal(SpringBoard::alloc());
    return shared;
}
