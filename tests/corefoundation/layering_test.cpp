// Core Foundation stands below Foundation: this program links Core
// Foundation and not Foundation, so Foundation is in the process only if
// Core Foundation's own library needs it.
#include <CoreFoundation/CFString.h>

#include <gtest/gtest.h>

#include <link.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> loadedLibraries()
{
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name ? info->dlpi_name : "");
            return 0;
        },
        &names);
    return names;
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Layering, CoreFoundationLoadsWithoutFoundation)
{
    // Uses the library, so it is certainly loaded.
    ASSERT_EQ(CFStringGetLength(CFSTR("loaded")), 6);
    bool coreFoundation = false;
    for (const std::string& name : loadedLibraries()) {
        EXPECT_FALSE(endsWith(name, "/libFoundation.so")) << name;
        coreFoundation = coreFoundation || endsWith(name, "/libCoreFoundation.so");
    }
    EXPECT_TRUE(coreFoundation);
}

} // namespace
