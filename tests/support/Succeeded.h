// Checks of a CFExpected_np in tests: EXPECT_TRUE(succeeded(call())) says
// the error's message when the call failed, and messageOf(result) is that
// message (empty for a success).
#pragma once

#include <CoreFoundation/CFError_np.h>

#include <gtest/gtest.h>

#include <string>

template <typename T>::testing::AssertionResult succeeded(const CFExpected_np<T>& result)
{
    if (result)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << result.error().message;
}

template <typename T> std::string messageOf(const CFExpected_np<T>& result)
{
    return result ? std::string() : result.error().message;
}
