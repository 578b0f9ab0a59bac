// The return: brings the app that the start gate recorded last back to the
// front, then forgets it.
#include "TriggerModule.h"
#include "TriggerState.h"
#include "InkwispMessage.h"

#include <CoreFoundation/CFString.h>

using namespace inkwisp;

void openOriginalApp(CFNotificationCenterRef, void*, CFNotificationName, const void*, CFDictionaryRef)
{
    NSLog(CFSTR("Inkwisp: open original app"));
    CFStringRef target = triggerState.targetBundleIdentifier;
    if (target == nullptr)
        return;

    id controller = msg<id>(cls("SBApplicationController"), sel("sharedInstance"));
    SEL byDisplayIdentifier = sel("applicationWithDisplayIdentifier:");
    SEL byBundleIdentifier = sel("applicationWithBundleIdentifier:");
    id app = nil;
    if (msg<BOOL>(controller, sel("respondsToSelector:"), byDisplayIdentifier))
        app = msg<id>(controller, byDisplayIdentifier, target);
    else if (msg<BOOL>(controller, sel("respondsToSelector:"), byBundleIdentifier))
        app = msg<id>(controller, byBundleIdentifier, target);
    else
        NSLog(CFSTR("Inkwisp Error: can not get app by identifier"));

    // A controller that does not answer the message would raise inside
    // SpringBoard, so it is asked first, as the lookups are.
    id uiController = msg<id>(cls("SBUIController"), sel("sharedInstance"));
    SEL activate = sel("activateApplicationAnimated:");
    if (app != nil && msg<BOOL>(uiController, sel("respondsToSelector:"), activate))
        msg<void>(uiController, activate, app);

    // Forgotten after every attempt, whatever came of it.
    triggerState.targetBundleIdentifier = nullptr;
    CFRelease(target);
}
