// SBUIController: switches apps. activateApplicationAnimated: makes the app
// the front-most one and asks the host to bring its process forward.
#pragma once

#include <objc/NSObject.h>

#include <SpringBoard/SBApplication.h>

class SBUIController : public NSObject {
    OBJC_INTERFACE(SBUIController)
public:
    // Also the class method "sharedInstance". Never released.
    static SBUIController* sharedInstance();

    // Also the table message "activateApplicationAnimated:". Nil is ignored.
    void activateApplicationAnimated(SBApplication* app);

private:
    ~SBUIController() = default;
};
