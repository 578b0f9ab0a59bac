// The Darwin notify center: system-wide notifications that carry a name
// only. System-wide means every process of one device; another device on
// the same machine sees nothing. Observers are called on their process's
// main run loop, never inside the post call, even when the poster is the
// observing process. Without a device root the center serves its own
// process only. A process joins its device's center when it adds its first
// observer, under the device root in use then (see
// CFNotificationCenterSettle_np.h for the layout). Main thread only.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDictionary.h>

struct CFNotificationCenter;
using CFNotificationCenterRef = CFNotificationCenter*;

using CFNotificationCallback = void (*)(CFNotificationCenterRef center, void* observer, CFStringRef name,
                                        const void* object, CFDictionaryRef userInfo);

enum CFNotificationSuspensionBehavior : CFIndex {
    CFNotificationSuspensionBehaviorDrop = 1,
    CFNotificationSuspensionBehaviorCoalesce = 2,
    CFNotificationSuspensionBehaviorHold = 3,
    CFNotificationSuspensionBehaviorDeliverImmediately = 4,
};

// Longest name accepted, in bytes; longer names are refused with a log line.
inline constexpr size_t CFNotificationNameLimit = 512;

CFNotificationCenterRef CFNotificationCenterGetDarwinNotifyCenter(void);
// The center keeps its own copy of the name. Registrations are never
// removed. `observer` is handed back to the callback; `object` and the
// suspension behaviour are ignored (nothing is ever suspended). A missing or
// too long name, or a missing callback, is refused with a log line.
void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback callback, CFStringRef name, const void* object,
                                     CFNotificationSuspensionBehavior suspensionBehavior);
// Delivers `name` to every observer of it in every process of the device;
// `object`, `userInfo` and `deliverImmediately` are ignored. A missing or
// too long name is refused with a log line.
void CFNotificationCenterPostNotification(CFNotificationCenterRef center, CFStringRef name, const void* object,
                                          CFDictionaryRef userInfo, Boolean deliverImmediately);
