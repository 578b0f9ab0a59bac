#include <SpringBoard/SBApplication.h>

struct SBApplicationAccess {
    static id bundleIdentifier(id self, SEL) { return reinterpret_cast<SBApplication*>(self)->bundleIdentifier_; }
};

namespace {

void setupApplication(Class cls)
{
    class_addMethod(cls, "bundleIdentifier"_sel, imp_cast(&SBApplicationAccess::bundleIdentifier), "@@:");
    class_addMethod(cls, "displayIdentifier"_sel, imp_cast(&SBApplicationAccess::bundleIdentifier), "@@:");
}

NSString* copyOf(const NSString* text) { return text ? NSString::alloc()->initWithStdString(text->str()) : nullptr; }

} // namespace

OBJC_IMPLEMENT_ON_DEMAND(SBApplication, NSObject, &setupApplication)

SBApplication* SBApplication::initWithBundleIdentifier_displayName_np(const NSString* bundleIdentifier,
                                                                      const NSString* displayName)
{
    bundleIdentifier_ = copyOf(bundleIdentifier);
    displayName_ = copyOf(displayName);
    return this;
}

SBApplication::~SBApplication()
{
    if (bundleIdentifier_)
        bundleIdentifier_->release();
    if (displayName_)
        displayName_->release();
}
