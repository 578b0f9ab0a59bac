// Included once by each program's main.cpp, for sanitizer builds:
//   - a device process ends with objects the platform keeps for the life of
//     the process (shared instances, plug-in state), which are not leaks;
//   - both plug-ins export the same shared names by design, and both load
//     into SpringBoard, which the one-definition check would refuse.
// Every other check stays on.
#pragma once

extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options()
{
    return "detect_leaks=0:detect_odr_violation=0";
}
