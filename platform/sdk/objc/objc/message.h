// Message sending. objc_msgSend has no prototype of its own: cast it to the
// implementation's real signature, R (*)(id, SEL, ...), and call that. It
// finds the receiver's implementation of the selector and runs it with the
// arguments untouched; a message to nil runs nothing and returns zero.
//
// On x86-64 a result returned in memory (a struct larger than 16 bytes)
// goes through objc_msgSend_stret instead, cast to R (*)(id, SEL, ...) the
// same way. On arm64 every result goes through objc_msgSend, which has no
// _stret form there.
#pragma once

#include <objc/objc.h>

OBJC_EXPORT void objc_msgSend(void);
#if defined(__x86_64__)
OBJC_EXPORT void objc_msgSend_stret(void);
#endif
