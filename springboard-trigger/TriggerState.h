// The trigger module's one process-wide record, and the module's plain
// functions.
//
// The record is a plain aggregate with static storage: all zero when the
// library is loaded, never torn down. The flags give three states: idle
// (both false), armed (waitingForHide) and in capture (capturing, only
// while captureAndOpenPanel runs). The record holds its own copy of
// targetBundleIdentifier and owns lastScreenshot; pasteboard is the shared
// general pasteboard, which the record neither owns nor releases.
#pragma once

#include <CoreFoundation/CFNotificationCenter.h>
#include <objc/objc.h>

struct TriggerState {
    bool waitingForHide;
    bool capturing;
    CFStringRef targetBundleIdentifier;
    // A UIImage.
    id lastScreenshot;
    // A UIPasteboard.
    id pasteboard;
};

extern TriggerState triggerState;

// Ends an armed hide wait: clears waitingForHide and captures. Does nothing
// when no wait is armed.
void endHideWait();

void captureAndOpenPanel();

// Darwin notification handlers; they use none of their arguments.
void onSurfaceHidden(CFNotificationCenterRef center, void* observer, CFNotificationName name, const void* object,
                     CFDictionaryRef userInfo);
void openOriginalApp(CFNotificationCenterRef center, void* observer, CFNotificationName name, const void* object,
                     CFDictionaryRef userInfo);
