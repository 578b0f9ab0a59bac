// Running a test's scenario in a process of its own. What a plug-in does
// when it is loaded happens once per process, and what it keeps lives until
// the process ends, so a scenario that loads one runs in a child: no test
// sees what another left, whatever order they run in.
#pragma once

#include <functional>

namespace testsupport {

enum class Device {
    // A new, empty device root, removed afterwards.
    fresh,
    // No device root: the platform serves the process alone.
    none,
};

// Forks, runs `scenario` in the child inside an autorelease scope with log
// capture on (and echo off), and reports in the parent: the test fails when
// the child records a failure, crashes or runs longer than a minute. Under
// AddressSanitizer the child checks for leaks before it ends.
void inFreshProcess(const std::function<void()>& scenario, Device device = Device::fresh);

} // namespace testsupport
