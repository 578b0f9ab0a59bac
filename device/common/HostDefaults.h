// Included once by each program's main.cpp, for sanitizer builds: a device
// process ends with objects the platform keeps for the life of the process
// (shared instances, plug-in state), which are not leaks, so leak reports
// at exit are off. Every other check stays on.
#pragma once

// NOLINTNEXTLINE(misc-definitions-in-headers): one program's, from its main.cpp alone
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options()
{
    return "detect_leaks=0";
}
