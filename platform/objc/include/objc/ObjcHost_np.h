// The object runtime's host hooks: how a process that plays a part of the
// system (the home screen's host, an app's, a test) takes back classes and
// methods it does not offer, so that code probing it with objc_getClass or
// respondsToSelector: sees what such a process of the phone would have.
//
// The frameworks' own host interfaces (CFHost_np.h, UIKitHost_np.h,
// SpringBoardHost_np.h, ...) use these to offer or withdraw what is theirs.
#pragma once

#include <objc/runtime.h>

extern "C" {

// Makes a class unreachable by name again. Existing instances stay valid.
void objc_unregisterClass_np(Class cls);

// Removes the class's own method (not one it inherits); NO when it has none
// of that name.
BOOL class_removeMethod_np(Class cls, SEL name);
}
