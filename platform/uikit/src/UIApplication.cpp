/*
 * Makes the one application object on first request and carries URLs both ways: out through
 * openURL: to the opener, in to the opened-URL handler. The C++ openURL sends the Objective-C
 * message, and openURLImp answers it by calling the opener. A principal class must be set before
 * the first sharedApplication call, which fixes the object's class from then on.
 */
#include <UIKit/UIApplication.h>

#include <UIKit/UIKitHost_np.h>

namespace {

std::function<bool(NSURL*)>& opener()
{
    // Never deleted, so the function can still be reached while other statics are destroyed at
    // exit.
    static auto* o = new std::function<bool(NSURL*)>;
    return *o;
}

UIApplicationOpenedURLHandler_np& openedURLHandler()
{
    static auto* h = new UIApplicationOpenedURLHandler_np;
    return *h;
}

// The principal class until the application object is made; nullptr means
// UIApplication. Main thread only, as the application object is.
Class principalClass = nullptr;
UIApplication* application = nullptr;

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
    // A class method is added to the metaclass, which is the class of the class object.
    class_addMethod(object_getClass(reinterpret_cast<id>(cls)), "sharedApplication"_sel,
                    imp_cast(&sharedApplicationImp), "@@:");
}

} // namespace

OBJC_IMPLEMENT(UIApplication, NSObject, &setupApplication)

UIApplication* UIApplication::sharedApplication()
{
    if (application == nullptr) {
        Class cls = principalClass != nullptr ? principalClass : class_();
        application = objc_immortal(static_cast<UIApplication*>(class_createInstance(cls, 0)));
    }
    return application;
}

bool UIApplicationSetPrincipalClass_np(Class cls)
{
    if (application != nullptr || cls == nullptr)
        return false;
    // Walks up the superclasses, so UIApplication itself or a descendant is accepted; an unrelated
    // class runs out at the root's null superclass and is refused.
    for (Class c = cls; c != nullptr; c = class_getSuperclass(c)) {
        if (c == UIApplication::class_()) {
            principalClass = cls;
            return true;
        }
    }
    return false;
}

bool UIApplication::openURL(NSURL* url) { return objc_send<bool>(this, "openURL:"_sel, url); }

void UIApplicationSetURLOpener_np(std::function<bool(NSURL*)> open) { opener() = std::move(open); }

void UIApplicationSetOpenedURLHandler_np(UIApplicationOpenedURLHandler_np handler)
{
    openedURLHandler() = std::move(handler);
}

bool UIApplicationReceiveOpenedURL_np(NSURL* url, const std::string& sourceApplication)
{
    if (!url || !openedURLHandler())
        return false;
    // The handler may replace itself; call a copy.
    UIApplicationOpenedURLHandler_np handler = openedURLHandler();
    handler(url, sourceApplication);
    // True means only that a handler was called.
    return true;
}
