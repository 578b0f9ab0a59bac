// The return: brings the app that the start gate recorded last back to the
// front, then forgets it.
#include "InkwispMessage.h"
#include "TriggerModule.h"
#include "TriggerState.h"

#include <CoreFoundation/CFString.h>

using namespace inkwisp;

void openOriginalApp(CFNotificationCenterRef, void*, CFNotificationName, const void*, CFDictionaryRef)
{
    NSLog(CFSTR("Inkwisp: open original app"));
    CFStringRef target = triggerState.targetBundleIdentifier;
    if (target == nullptr)
        return;

    id controller = msg<id>(cls("SBApplicationController"), "sharedInstance"_sel);
    SEL byDisplayIdentifier = "applicationWithDisplayIdentifier:"_sel;
    SEL byBundleIdentifier = "applicationWithBundleIdentifier:"_sel;
    id app = nil;
    if (msg<BOOL>(controller, "respondsToSelector:"_sel, byDisplayIdentifier))
        app = msg<id>(controller, byDisplayIdentifier, target);
    else if (msg<BOOL>(controller, "respondsToSelector:"_sel, byBundleIdentifier))
        app = msg<id>(controller, byBundleIdentifier, target);
    else
        NSLog(CFSTR("Inkwisp Error: can not get app by identifier"));

    // A controller that does not answer the message would raise inside
    // SpringBoard, so it is asked first, as the lookups are.
    id uiController = msg<id>(cls("SBUIController"), "sharedInstance"_sel);
    SEL activate = "activateApplicationAnimated:"_sel;
    if (app != nil && msg<BOOL>(uiController, "respondsToSelector:"_sel, activate))
        msg<void>(uiController, activate, app);

    // Forgotten after every attempt, whatever came of it.
    triggerState.targetBundleIdentifier = nullptr;
    CFRelease(target);
}
