// SBApplication: one installed app as the home screen knows it. Its bundle
// identifier may be nil (an app whose bundle names none). The host makes
// them (SpringBoardHost_np.h).
#pragma once

#include <objc/NSObject.h>

#include <Foundation/NSString.h>

class SBApplication : public NSObject {
    OBJC_INTERFACE(SBApplication)
public:
    // Also the table messages "bundleIdentifier" and "displayIdentifier"
    // (the same identifier).
    NSString* bundleIdentifier() const { return bundleIdentifier_; }
    NSString* displayName() const { return displayName_; }

private:
    ~SBApplication();
    friend struct SBApplicationAccess;
    NSString* bundleIdentifier_ = nullptr;
    NSString* displayName_ = nullptr;
};
