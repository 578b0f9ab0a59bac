/*
 * Builds the app object with its own copies of two texts, releases them on destruction, and
 * answers two table messages with one getter. Creation passes from HostAccess to
 * SBApplicationAccess, the friend that can reach the private fields.
 */
#include <SpringBoard/SBApplication.h>

#include "HostState.h"

namespace {

NSString* copyOf(const NSString* text) { return text ? NSString::alloc()->initWithStdString(text->str()) : nullptr; }

} // namespace

struct SBApplicationAccess {
    static id bundleIdentifier(id self, SEL) { return reinterpret_cast<SBApplication*>(self)->bundleIdentifier_; }
    static SBApplication* make(const NSString* bundleIdentifier, const NSString* displayName)
    {
        SBApplication* app = SBApplication::alloc();
        app->bundleIdentifier_ = copyOf(bundleIdentifier);
        app->displayName_ = copyOf(displayName);
        return app;
    }
};

namespace {

void setupApplication(Class cls)
{
    // Both selectors share one implementation, so they cannot disagree. The encoding "@@:" means
    // an object result, then the receiver and the selector.
    class_addMethod(cls, "bundleIdentifier"_sel, imp_cast(&SBApplicationAccess::bundleIdentifier), "@@:");
    class_addMethod(cls, "displayIdentifier"_sel, imp_cast(&SBApplicationAccess::bundleIdentifier), "@@:");
}

} // namespace

OBJC_IMPLEMENT_ON_DEMAND(SBApplication, NSObject, &setupApplication)

SBApplication* springboard::HostAccess::makeApplication(const NSString* bundleIdentifier, const NSString* displayName)
{
    return SBApplicationAccess::make(bundleIdentifier, displayName);
}

SBApplication::~SBApplication()
{
    // Either text may be nil, as copyOf passes nil through.
    if (bundleIdentifier_)
        bundleIdentifier_->release();
    if (displayName_)
        displayName_->release();
}
