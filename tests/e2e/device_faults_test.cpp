// The device against careless and hostile use: stray descriptors, planted
// files, long identifiers, failing writes, forged URLs and idle clients.
// Each case builds its own small fixture on a fresh device.
#include "DeviceFixture.h"

#include "DeviceLayout.h"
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

// The largest amount of memory the process has held, in bytes.
size_t peakMemoryOf(int pid)
{
    std::string status = simdev::readFile("/proc/" + std::to_string(pid) + "/status", 65536).value_or("");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 6, nullptr, 10) * 1024;
}

int springBoardPid(const std::string& root)
{
    return std::atoi(simdev::readFile(root + "/run/springboard.pid", 64).value_or("0").c_str());
}

TEST_F(DeviceFaults, AHugeFilePlantedAsTheFrontAppsFrameCostsSpringBoardNothing)
{
    boot();
    install(TestApp::named(App));
    expectOk({ "launch", App });
    expectOk({ "settle" });
    // 1 GiB, sparse, so the fixture itself costs no disk.
    std::string frame = simdev::DeviceLayout { root_ }.screenFile(App);
    ASSERT_EQ(truncate(frame.c_str(), off_t(1) << 30), 0) << frame;

    ASSERT_EQ(expectOk({ "fire" }), "handled");
    EXPECT_TRUE(waitUntil([&] { return log().find(std::string("inkwisppanel: drawing for ") + App) != std::string::npos; }))
        << log();
    int pid = springBoardPid(root_);
    ASSERT_GT(pid, 0);
    EXPECT_LT(peakMemoryOf(pid), size_t(400) << 20) << "SpringBoard read the planted file";
}

} // namespace
} // namespace e2e
