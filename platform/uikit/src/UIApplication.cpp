#include <UIKit/UIApplication.h>

namespace {

std::function<bool(NSURL*)>& opener()
{
    static auto* o = new std::function<bool(NSURL*)>;
    return *o;
}

id sharedApplicationImp(id, SEL) { return UIApplication::sharedApplication(); }

bool openURLImp(id, SEL, id urlObject)
{
    auto* url = reinterpret_cast<NSURL*>(urlObject);
    if (!url || !opener())
        return false;
    // The opener may replace itself; call a copy.
    std::function<bool(NSURL*)> open = opener();
    return open(url);
}

void setupApplication(Class cls)
{
    class_addMethod(cls, "openURL:"_sel, imp_cast(&openURLImp), "B@:@");
    class_addMethod(object_getClass(reinterpret_cast<id>(cls)), "sharedApplication"_sel,
                    imp_cast(&sharedApplicationImp), "@@:");
}

} // namespace

OBJC_IMPLEMENT(UIApplication, NSObject, &setupApplication)

UIApplication* UIApplication::sharedApplication()
{
    static UIApplication* shared = objc_immortal(UIApplication::alloc());
    return shared;
}

bool UIApplication::openURL(NSURL* url) { return objc_send<bool>(this, "openURL:"_sel, url); }

void UIApplication::setURLOpener_np(std::function<bool(NSURL*)> open) { opener() = std::move(open); }
