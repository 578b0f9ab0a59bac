// The trigger module's plain functions. All of them run on the main thread
// and work on the one record, triggerState.
#pragma once

#include <CoreFoundation/CFNotificationCenter.h>

// Ends an armed hide wait: clears waitingForHide and captures. Does nothing
// when no wait is armed.
void endHideWait();

void captureAndOpenPanel();

// Darwin notification handlers; they use none of their arguments.
void onSurfaceHidden(CFNotificationCenterRef center, void* observer, CFNotificationName name, const void* object,
                     CFDictionaryRef userInfo);
void openOriginalApp(CFNotificationCenterRef center, void* observer, CFNotificationName name, const void* object,
                     CFDictionaryRef userInfo);
