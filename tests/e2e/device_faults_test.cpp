// The device against careless and hostile use: stray descriptors, planted
// files, long identifiers, failing writes, forged URLs and idle clients.
// Each case builds its own small fixture on a fresh device.
#include "DeviceFixture.h"

#include "Files.h"

#include <inkwisp_constants.h>

#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace e2e {
namespace {

constexpr char App[] = "com.example.e2e.app";

class DeviceFaults : public DeviceFixture { };

// Whether the pipe's read end sees its end (no writer left) within the
// bound.
bool pipeEnds(int readEnd, double seconds)
{
    pollfd p { readEnd, POLLIN, 0 };
    if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0)
        return false;
    char byte;
    return read(readEnd, &byte, 1) == 0;
}

TEST_F(DeviceFaults, NoDeviceProcessKeepsADescriptorOfWhoeverBootedIt)
{
    // A pipe whose write end the booting command inherits, as with
    // `(inkwisp-device boot 9>&1) | cat`.
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    fcntl(ends[1], F_SETFD, 0);
    boot();
    close(ends[1]);
    install(TestApp::named(App));
    expectOk({ "launch", App });
    EXPECT_TRUE(pipeEnds(ends[0], 30)) << "a process of the device still holds the booting command's pipe";
    close(ends[0]);
}

} // namespace
} // namespace e2e
