// The end of the hide wait and the capture: screenshot, pasteboard, panel.
#include <objc/NSObject.h>

#include <Foundation/NSLog.h>
#include <Foundation/NSURL.h>
#include <UIKit/UIApplication.h>
#include <UIKit/UIGetScreenImage.h>
#include <UIKit/UIPasteboard.h>

#include "TriggerState.h"
#include "inkwisp_constants.h"

// Whichever of the delayed call and inkwispdidhide comes first clears the
// flag before it captures, so one armed wait gives exactly one capture.
void endHideWait()
{
    if (!triggerState.waitingForHide)
        return;
    triggerState.waitingForHide = false;
    captureAndOpenPanel();
}

void onSurfaceHidden(CFNotificationCenterRef, void*, CFStringRef, const void*, CFDictionaryRef)
{
    NSLog(CFSTR("Inkwisp: hide surface."));
    endHideWait();
}

void captureAndOpenPanel()
{
    if (triggerState.capturing)
        return;
    triggerState.capturing = true;

    // The new screenshot replaces the previous one, released only now.
    auto* screenshot = static_cast<UIImage*>(_UICreateScreenUIImage());
    if (triggerState.lastScreenshot)
        triggerState.lastScreenshot->release();
    triggerState.lastScreenshot = screenshot;

    if (!triggerState.pasteboard)
        triggerState.pasteboard = UIPasteboard::generalPasteboard();
    if (triggerState.pasteboard && triggerState.lastScreenshot)
        triggerState.pasteboard->setImage(triggerState.lastScreenshot);

    // A URL without a host names no app for the panel to draw for or return
    // to, so with no recorded target the panel is not opened; the screenshot
    // is still on the pasteboard.
    if (triggerState.targetBundleIdentifier) {
        NSURL* url = NSURL::alloc()->initWithScheme_host_path(NSSTR(inkwisppanelscheme),
                                                              triggerState.targetBundleIdentifier, NSSTR("/act.html"));
        UIApplication::sharedApplication()->openURL(url);
        url->release();
    }

    triggerState.capturing = false;
}
