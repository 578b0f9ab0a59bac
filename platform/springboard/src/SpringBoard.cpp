/*
 * Gives the process's application object as a SpringBoard and lets Objective-C callers ask it for
 * the frontmost application.
 */
#include <SpringBoard/SpringBoard.h>

#include <cstdio>
#include <cstdlib>

namespace {

id frontMostImp(id self, SEL) { return reinterpret_cast<SpringBoard*>(self)->frontMostApplication(); }

void setupSpringBoard(Class cls)
{
    class_addMethod(cls, "_accessibilityFrontMostApplication"_sel, imp_cast(&frontMostImp), "@@:");
}

} // namespace

OBJC_IMPLEMENT_ON_DEMAND(SpringBoard, UIApplication, &setupSpringBoard)

SpringBoard* SpringBoard::sharedApplication()
{
    UIApplication* application = UIApplication::sharedApplication();
    // The cast below holds only for this class or a subclass. An application object created before
    // setUp named the principal class fails the test, and the process stops.
    if (!application->isKindOfClass(class_())) {
        std::fprintf(stderr, "SpringBoard: the application object is a %s, made before SpringBoard was set up\n",
                     class_getName(application->getClass()));
        std::abort();
    }
    return static_cast<SpringBoard*>(application);
}
