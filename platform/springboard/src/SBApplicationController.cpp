#include <SpringBoard/SBApplicationController.h>

namespace {

id sharedInstanceImp(id, SEL) { return SBApplicationController::sharedInstance(); }

// Both lookups answer from the same table; the host decides which of the
// two messages the class carries (springboard::setOffer).
id lookupImp(id self, SEL, id identifier)
{
    return reinterpret_cast<SBApplicationController*>(self)->applicationForIdentifier_np(
        reinterpret_cast<NSString*>(identifier));
}

void setupController(Class cls)
{
    class_addMethod(object_getClass(reinterpret_cast<id>(cls)), "sharedInstance"_sel, imp_cast(&sharedInstanceImp),
                    "@@:");
}

} // namespace

// The host adds and removes the lookup messages with this implementation.
IMP springboardLookupImp() { return imp_cast(&lookupImp); }

OBJC_IMPLEMENT_ON_DEMAND(SBApplicationController, NSObject, &setupController)

SBApplicationController* SBApplicationController::sharedInstance()
{
    static SBApplicationController* shared = objc_immortal(SBApplicationController::alloc());
    return shared;
}

SBApplication* SBApplicationController::applicationForIdentifier_np(const NSString* bundleIdentifier) const
{
    if (!bundleIdentifier)
        return nullptr;
    for (SBApplication* app : apps_) {
        if (app->bundleIdentifier() && app->bundleIdentifier()->isEqualToString(bundleIdentifier))
            return app;
    }
    return nullptr;
}

void SBApplicationController::setApplications_np(const std::vector<SBApplication*>& apps)
{
    for (SBApplication* app : apps)
        app->retain();
    for (SBApplication* app : apps_)
        app->release();
    apps_ = apps;
}

SBApplicationController::~SBApplicationController()
{
    for (SBApplication* app : apps_)
        app->release();
}
