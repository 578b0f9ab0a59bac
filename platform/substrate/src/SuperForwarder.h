// Forwarders to a superclass's implementation, resolved at each call.
#pragma once

#include <objc/runtime.h>

namespace substrate {

// An implementation that, each time it is called, looks up what the
// superclass of `cls` answers `sel` with at that moment and jumps to it with
// every argument register untouched, so it works for any signature. When
// nothing implements `sel` any more the process logs one line and aborts.
// Nil when no executable memory could be had (logged). Never freed.
IMP makeSuperForwarder(Class cls, SEL sel);

} // namespace substrate
