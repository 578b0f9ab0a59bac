// The pixel tests run once per blend path: ctest sets INKWISP_BLEND_PATH to
// the path's name, and this environment selects it before any test runs, so
// every path meets the same expectations, not only the one this machine
// would pick. A path the processor cannot run skips the tests.
#include <QuartzCore/CABlend.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct BlendPathEnvironment : ::testing::Environment {
    void SetUp() override
    {
        const char* wanted = std::getenv("INKWISP_BLEND_PATH");
        if (!wanted)
            return;
        for (CABlendPath_np path : { CABlendPath_np::scalar, CABlendPath_np::sse2, CABlendPath_np::avx2 }) {
            if (std::string(wanted) != CABlendPathName_np(path))
                continue;
            if (!CABlendUsePath_np(path))
                GTEST_SKIP() << "this processor cannot run the " << wanted << " path";
            return;
        }
        FAIL() << "no blend path named " << wanted;
    }
};

[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new BlendPathEnvironment);

} // namespace
