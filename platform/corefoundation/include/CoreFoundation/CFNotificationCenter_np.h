// The Darwin notify center's limits, beyond the phone's declarations.
//
// System-wide means every process of one device; another device on the
// same machine sees nothing. Observers are called on their process's main
// run loop, never inside the post call, even when the poster is the
// observing process. Without a device root the center serves its own
// process only. A process joins its device's center when it adds its first
// observer, under the device root in use then (see
// CFHost_np.h for the layout). Registrations are never
// removed; the object and suspension behaviour given to AddObserver, and the
// object, user info and immediacy given to PostNotification, are ignored.
// A missing or too long name, or a missing callback, is refused with a log
// line. Main thread only.
#pragma once

#include <CoreFoundation/CFNotificationCenter.h>

#include <cstddef>

// Longest name accepted, in bytes.
inline constexpr size_t CFNotificationNameLimit = 512;
