/*
 * Holds the table of applications and searches it by identifier. The shared instance owns the
 * table, and both the Objective-C lookup messages and the host's direct calls end in
 * HostAccess::applicationForIdentifier. The class is set up with only sharedInstance; the lookup
 * messages are added and removed later by springboard::setOffer.
 */
#include <SpringBoard/SBApplicationController.h>

#include "HostState.h"

namespace {

id sharedInstanceImp(id, SEL) { return SBApplicationController::sharedInstance(); }

// Both lookups answer from the same table; the host decides which of the
// two messages the class carries (springboard::setOffer).
id lookupImp(id, SEL, id identifier)
{
    return springboard::HostAccess::applicationForIdentifier(reinterpret_cast<NSString*>(identifier));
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

SBApplication* springboard::HostAccess::applicationForIdentifier(const NSString* bundleIdentifier)
{
    if (!bundleIdentifier)
        return nullptr;
    // The first match wins when two entries share an identifier. An entry without one is passed
    // over.
    for (SBApplication* app : SBApplicationController::sharedInstance()->apps_) {
        if (app->bundleIdentifier() && app->bundleIdentifier()->isEqualToString(bundleIdentifier))
            return app;
    }
    return nullptr;
}

void springboard::HostAccess::setApplications(const std::vector<SBApplication*>& apps)
{
    std::vector<SBApplication*>& table = SBApplicationController::sharedInstance()->apps_;
    // Retain the new entries before releasing the old: an application in both tables whose count
    // is 1 goes to 2 and back to 1, where the opposite order would destroy it in between.
    for (SBApplication* app : apps)
        app->retain();
    for (SBApplication* app : table)
        app->release();
    table = apps;
}

SBApplicationController::~SBApplicationController()
{
    for (SBApplication* app : apps_)
        app->release();
}
