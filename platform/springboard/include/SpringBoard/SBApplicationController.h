// SBApplicationController: the table of installed apps, looked up by
// identifier. Which lookup messages the controller answers
// ("applicationWithDisplayIdentifier:", "applicationWithBundleIdentifier:",
// both or neither) is set by the host (springboard::setOffer,
// SpringBoardHost_np.h), as system versions differ in it. The host fills
// the table.
#pragma once

#include <objc/NSObject.h>

#include <SpringBoard/SBApplication.h>

#include <vector>

namespace springboard {
struct HostAccess;
}

class SBApplicationController : public NSObject {
    OBJC_INTERFACE(SBApplicationController)
public:
    // Also the class method "sharedInstance". Never released.
    static SBApplicationController* sharedInstance();

private:
    ~SBApplicationController();
    friend struct springboard::HostAccess;
    std::vector<SBApplication*> apps_;
};
