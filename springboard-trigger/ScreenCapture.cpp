// The end of the hide wait and the capture: screenshot, pasteboard, panel.
#include "InkwispConstants.h"
#include "InkwispMessage.h"
#include "InkwispNever.h"
#include "TriggerModule.h"
#include "TriggerState.h"

#include <CoreFoundation/CFString.h>

using namespace inkwisp;

// Whichever of the delayed call and inkwispdidhide comes first clears the
// flag before it captures, so one armed wait gives exactly one capture.
void endHideWait()
{
    if (!triggerState.waitingForHide)
        return;
    triggerState.waitingForHide = false;
    captureAndOpenPanel();
}

void onSurfaceHidden(CFNotificationCenterRef, void*, CFNotificationName, const void*, CFDictionaryRef)
{
    NSLog(CFSTR("Inkwisp: hide surface."));
    endHideWait();
}

void captureAndOpenPanel()
{
    // Only endHideWait captures, and only with a wait armed: a trigger during
    // a capture is refused before it arms one, so a capture never starts
    // inside another.
    if (INKWISP_NEVER(triggerState.capturing))
        return;
    triggerState.capturing = true;

    // The new screenshot replaces the previous one, released only now.
    id screenshot = _UICreateScreenUIImage();
    msg<void>(triggerState.lastScreenshot, "release"_sel);
    triggerState.lastScreenshot = screenshot;

    if (triggerState.pasteboard == nil)
        triggerState.pasteboard = msg<id>(cls("UIPasteboard"), "generalPasteboard"_sel);
    if (triggerState.pasteboard != nil && triggerState.lastScreenshot != nil)
        msg<void>(triggerState.pasteboard, "setImage:"_sel, triggerState.lastScreenshot);

    // A URL without a host names no app for the panel to draw for or return
    // to, so with no recorded target the panel is not opened; the screenshot
    // is still on the pasteboard.
    if (triggerState.targetBundleIdentifier != nullptr) {
        id url = msg<id>(msg<id>(cls("NSURL"), "alloc"_sel), "initWithScheme:host:path:"_sel, CFSTR(INKWISPPANELSCHEME),
                         triggerState.targetBundleIdentifier, CFSTR("/act.html"));
        msg<BOOL>(msg<id>(cls("UIApplication"), "sharedApplication"_sel), "openURL:"_sel, url);
        msg<void>(url, "release"_sel);
    }

    triggerState.capturing = false;
}
