// A guard that no path can reach, written so that it reads as one:
// `if (INKWISP_NEVER(condition)) return;`. In a build with assertions (no
// NDEBUG: debug and sanitizer builds, where the tests run) reaching it
// stops the process at once, so a change that makes it reachable fails
// loudly; in a release build it stays the plain, harmless test.
#pragma once

#ifdef NDEBUG
#define INKWISP_NEVER(condition) (condition)
#else
#define INKWISP_NEVER(condition) ((condition) ? (__builtin_trap(), true) : false)
#endif
