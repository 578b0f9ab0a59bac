// The hooking platform's message hook.
#pragma once

#include <objc/runtime.h>

#ifdef __cplusplus
extern "C" {
#endif

// From this call on, `_class` answers `message` with `hook`; `*old`, when
// `old` is not NULL, receives an implementation that does what `_class` did
// for `message` before (the class's own, or one that calls the inherited
// one). The later hook wins. Hook class methods through the metaclass.
void MSHookMessageEx(Class _class, SEL message, IMP hook, IMP* old);

#ifdef __cplusplus
}
#endif
