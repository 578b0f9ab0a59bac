// The hooking platform's message hook: replace a class's implementation of
// a selector and get back the one that was in force before.
#pragma once

#include <objc/runtime.h>

extern "C" {

// From this call on, `cls` answers `sel` with `replacement`, and before the
// call returns `*result` (when `result` is not null) holds an implementation
// that does what `cls` did for `sel` before:
//
// - When `cls` has its own method for `sel`, its implementation is replaced
//   and `*result` is the implementation it had.
// - When `cls` only inherits `sel`, an own method with the inherited
//   method's type encoding is added to `cls`; the superclass is left
//   untouched. `*result` is then a forwarder that calls the superclass's
//   implementation as it is at the time of each call, so later changes to
//   the superclass still reach `cls` through it. The forwarder passes every
//   argument and the result through unchanged.
//
// The later hook wins: hooking `sel` again replaces the earlier replacement,
// and the new `*result` is that earlier replacement. A saved implementation
// is never the replacement itself: when `replacement` is already what `cls`
// answers `sel` with (the same hook installed twice), nothing in the class
// changes and `*result` is the implementation that the earlier call saved
// for it, so calling through the slot never recurses into the hook. (When
// the replacement was put there by other means, there is nothing safe to
// hand back: one warning line is logged and `*result` is left as it was.)
//
// A nil class, selector or replacement, or a selector that nothing in the
// chain of `cls` implements, writes one warning line to the system log and
// changes nothing, `*result` included.
//
// Hook class methods through the metaclass: object_getClass((id)cls).
// Hooks are never removed. Main thread only.
void MSHookMessageEx(Class cls, SEL sel, IMP replacement, IMP* result);
}
