/*
 * Checks how a device path becomes a real path under the root, or is refused. The fixture saves
 * the current root when built and puts it back in TearDown, so each test can set its own.
 */
#include <CoreFoundation/CFDeviceRoot_np.h>
#include <CoreFoundation/CFHost_np.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

class DeviceRoot : public ::testing::Test {
protected:
    void TearDown() override { CFDeviceRootSet_np(saved_); }
    std::string saved_ = CFDeviceRoot_np();
};

TEST_F(DeviceRoot, ResolvesUnderTheRootOrRefuses)
{
    struct Case {
        std::string_view devicePath;
        std::optional<std::string> real;
    };
    // Climbing may reach the root but not pass it: /var/.. gives /dev-root, while the second .. in
    // /var/../../etc/passwd goes above it. Three dots are an ordinary name.
    const Case cases[] = {
        { "/var/mobile/x", "/dev-root/var/mobile/x" },
        { "/", "/dev-root" },
        { "//var//mobile/./x/", "/dev-root/var/mobile/x" },
        { "/var/mobile/../x", "/dev-root/var/x" },
        { "/var/..", "/dev-root" },
        { "/...", "/dev-root/..." },
        { "/..", std::nullopt },
        { "/var/../../etc/passwd", std::nullopt },
        { "/var/mobile/../../../outside", std::nullopt },
        { "var/mobile", std::nullopt },
        { "./var", std::nullopt },
        { "", std::nullopt },
        { std::string_view("/var/a\0b", 8), std::nullopt },
    };
    CFDeviceRootSet_np("/dev-root/");
    EXPECT_EQ(CFDeviceRoot_np(), "/dev-root");
    for (const Case& c : cases)
        EXPECT_EQ(CFDeviceRootResolve_np(c.devicePath), c.real) << "device path: " << c.devicePath;
}

TEST_F(DeviceRoot, NothingResolvesWithoutARoot)
{
    // With an empty root even / is refused, not taken as the host's own root folder.
    CFDeviceRootSet_np("");
    EXPECT_EQ(CFDeviceRootResolve_np("/var/mobile/x"), std::nullopt);
    EXPECT_EQ(CFDeviceRootResolve_np("/"), std::nullopt);
}

} // namespace
