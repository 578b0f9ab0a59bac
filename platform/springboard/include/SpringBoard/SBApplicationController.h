// SBApplicationController: the table of installed apps, looked up by
// identifier. Which lookup messages the controller answers
// ("applicationWithDisplayIdentifier:", "applicationWithBundleIdentifier:",
// both or neither) is set by the host (springboard::setOffer), as system
// versions differ in it; applicationForIdentifier_np always works.
#pragma once

#include <objc/NSObject.h>

#include <SpringBoard/SBApplication.h>

#include <string>
#include <vector>

class SBApplicationController : public NSObject {
    OBJC_INTERFACE(SBApplicationController)
public:
    // Also the class method "sharedInstance". Never released.
    static SBApplicationController* sharedInstance();

    // The table's app with that identifier, or nil; not retained for the
    // caller.
    SBApplication* applicationForIdentifier_np(const NSString* bundleIdentifier) const;
    // Replaces the table; each app is held.
    void setApplications_np(const std::vector<SBApplication*>& apps);
    const std::vector<SBApplication*>& applications_np() const { return apps_; }

private:
    ~SBApplicationController();
    std::vector<SBApplication*> apps_;
};
