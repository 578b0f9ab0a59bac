// A typed message hook: the replacement and the original it keeps have the
// method's own C++ type, so the original is called like any function, with
// no cast, and a replacement of the wrong type does not compile.
#pragma once

#include <objc/runtime.h>
#include <substrate.h>

namespace inkwisp {

// From this call on, `cls` answers `op` with `replacement`; `*original`
// receives what `cls` did for `op` before (its own implementation, or one
// that calls the inherited one). The hooking platform writes `*original`
// before the replacement can run, so a replacement never finds it empty.
template <typename R, typename... Args>
inline void hookMessage(Class cls, SEL op, R (*replacement)(id, SEL, Args...), R (**original)(id, SEL, Args...))
{
    // An implementation pointer and a function pointer of the method's type
    // have one representation; the platform stores into it as IMP.
    MSHookMessageEx(cls, op, reinterpret_cast<IMP>(replacement), reinterpret_cast<IMP*>(original));
}

} // namespace inkwisp
