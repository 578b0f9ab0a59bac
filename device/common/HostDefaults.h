// Included once by each program's main.cpp. Under AddressSanitizer a
// device process ends with objects the platform keeps for the life of the
// process (shared instances, plug-in state): these are not leaks, so leak
// reports at exit are off. Other checks stay on.
#pragma once

extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options()
{
    return "detect_leaks=0";
}
