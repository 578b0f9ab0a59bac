// MSHookMessageEx: replaces a method for one class and hands back what it
// did before. substrate.h states the short form; in full, for
// MSHookMessageEx(cls, sel, replacement, result):
//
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
#include <substrate.h>

#include "MethodDescription.h"
#include "SuperForwarder.h"

#include <Foundation/NSLog.h>

#include <cstdlib>
#include <map>
#include <string>
#include <tuple>

namespace {

// The implementation each installed replacement took the place of, keyed by
// class, selector and replacement, so installing the same replacement again
// can hand back what the first installation saved instead of the hook.
// Entries are never removed, like the hooks themselves.
using HookKey = std::tuple<Class, SEL, IMP>;
std::map<HookKey, IMP>& savedByHook()
{
    static auto* saved = new std::map<HookKey, IMP>;
    return *saved;
}

// The method `cls` itself holds for `sel` (not an inherited one), or nil.
Method ownMethod(Class cls, SEL sel)
{
    unsigned int count = 0;
    Method* methods = class_copyMethodList(cls, &count);
    Method found = nullptr;
    for (unsigned int i = 0; i < count && !found; ++i) {
        if (method_getName(methods[i]) == sel)
            found = methods[i];
    }
    free(methods);
    return found;
}

} // namespace

extern "C" void MSHookMessageEx(Class cls, SEL sel, IMP replacement, IMP* result)
{
    if (cls == nullptr || sel == nullptr || replacement == nullptr) {
        NSLogText_np(std::string("substrate: MSHookMessageEx ignored: nil ")
                     + (cls == nullptr       ? "class"
                            : sel == nullptr ? "selector"
                                             : "replacement")
                     + (cls && sel ? " for " + substrate::methodDescription(cls, sel) : std::string()));
        return;
    }

    IMP previous = nullptr;
    if (Method own = ownMethod(cls, sel)) {
        if (method_getImplementation(own) == replacement) {
            auto it = savedByHook().find({ cls, sel, replacement });
            if (it == savedByHook().end()) {
                NSLogText_np("substrate: " + substrate::methodDescription(cls, sel)
                             + " already runs this replacement, installed by other means; nothing to hand back");
                return;
            }
            previous = it->second;
        } else {
            previous = method_setImplementation(own, replacement);
        }
    } else {
        Method inherited = class_getInstanceMethod(cls, sel);
        if (inherited == nullptr) {
            NSLogText_np("substrate: cannot hook " + substrate::methodDescription(cls, sel)
                         + ": nothing implements it");
            return;
        }
        // Build the forwarder first: when that fails the class stays as it was.
        IMP forwarder = substrate::makeSuperForwarder(cls, sel);
        if (forwarder == nullptr)
            return;
        class_addMethod(cls, sel, replacement, method_getTypeEncoding(inherited));
        previous = forwarder;
    }

    savedByHook()[{ cls, sel, replacement }] = previous;
    if (result != nullptr)
        *result = previous;
}
