// The return: brings the app that the start gate recorded last back to the
// front, then forgets it.
#include <objc/NSObject.h>

#include <Foundation/NSLog.h>

#include "TriggerState.h"

void openOriginalApp(CFNotificationCenterRef, void*, CFStringRef, const void*, CFDictionaryRef)
{
    NSLog(CFSTR("Inkwisp: open original app"));
    if (!triggerState.targetBundleIdentifier)
        return;

    id controller = objc_send<id>(objc_getClass("SBApplicationController"), "sharedInstance"_sel);
    id app = nullptr;
    if (objc_send<BOOL>(controller, "respondsToSelector:"_sel, "applicationWithDisplayIdentifier:"_sel))
        app = objc_send<id>(controller, "applicationWithDisplayIdentifier:"_sel, triggerState.targetBundleIdentifier);
    else if (objc_send<BOOL>(controller, "respondsToSelector:"_sel, "applicationWithBundleIdentifier:"_sel))
        app = objc_send<id>(controller, "applicationWithBundleIdentifier:"_sel, triggerState.targetBundleIdentifier);
    else
        NSLog(CFSTR("Inkwisp Error: can not get app by identifier"));

    if (app) {
        id uiController = objc_send<id>(objc_getClass("SBUIController"), "sharedInstance"_sel);
        objc_send<void>(uiController, "activateApplicationAnimated:"_sel, app);
    }

    // Forgotten after every attempt, whatever came of it.
    triggerState.targetBundleIdentifier->release();
    triggerState.targetBundleIdentifier = nullptr;
}
