#include "FreshProcess.h"

#include "TempFolder.h"

#include <CoreFoundation/CFHost_np.h>
#include <Foundation/NSLog.h>
#include <objc/NSObject.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <csignal>
#include <cstdio>
#include <optional>

namespace testsupport {

namespace {

// A child that has not finished by then is taken to hang.
constexpr unsigned kScenarioSeconds = 60;

} // namespace

void inFreshProcess(const std::function<void()>& scenario, Device device)
{
    std::optional<TempFolder> root;
    if (device == Device::fresh) {
        root.emplace("inkwisp-scenario");
        ASSERT_FALSE(root->path().empty()) << "cannot make a device root";
    }

    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(kScenarioSeconds);
        if (root)
            CFDeviceRootSet_np(root->path());
        NSLogSetEcho_np(false);
        NSLogStartCapture_np();
        {
            AutoreleaseScope scope;
            scenario();
        }
#if defined(__SANITIZE_ADDRESS__)
        // _exit skips the leak check at exit; run it here.
        if (__lsan_do_recoverable_leak_check() != 0)
            ADD_FAILURE() << "the scenario leaked (see the report above)";
#endif
        std::fflush(stdout);
        std::fflush(stderr);
        // No exit handlers: the parent's test framework must not run twice,
        // and the parent removes the device root.
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status))
        ADD_FAILURE() << "the scenario's process died of signal " << WTERMSIG(status)
                      << (WTERMSIG(status) == SIGALRM ? " (it hung)" : "");
    else
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the scenario failed in its own process (see above)";
}

} // namespace testsupport
