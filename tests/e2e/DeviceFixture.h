// DeviceFixture: one test, one device. Each test gets a fresh temporary
// device root, talks to it only through inkwisp-device, and always shuts it
// down at the end. A reaper thread ends a test that outlives its bound:
// it shuts the device down and exits, so a hang fails instead of blocking
// the suite.
#pragma once

#include "Bitmap.h"
#include "Program.h"
#include "StrokeSet.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// What a program printed and how it ended: the device's own record.
using Result = simdev::ProgramResult;

// Runs inkwisp-device with `args` and collects what it printed.
Result runCommand(const std::vector<std::string>& args);
// The same for any program, looked up on PATH (dpkg, dpkg-deb), through
// the device's own runner; status -1 and the reason in `err` when it cannot
// be started.
Result runProgram(const std::vector<std::string>& words);

struct TestApp {
    std::string bundleIdentifier;
    std::optional<std::string> displayName = "Test App";
    std::vector<std::string> windows = {};
    // CFBundleURLTypes' schemes, none by default.
    std::vector<std::string> urlSchemes = {};
    // URLs the app opens itself once it is up.
    std::vector<std::string> opensURLs = {};
    bool defaultPng = true;

    // An app with a display name, one window and a light Default.png.
    static TestApp named(const std::string& bundleIdentifier)
    {
        TestApp app;
        app.bundleIdentifier = bundleIdentifier;
        return app;
    }
};

class DeviceFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A second device root beside the first, also shut down at the end.
    std::string makeRoot(const std::string& name);

    // inkwisp-device --root ROOT args...; `root` defaults to the test's.
    Result device(const std::vector<std::string>& args, const std::string& root = {});
    // The same, failing the test unless it succeeds; its output, trimmed.
    std::string expectOk(const std::vector<std::string>& args, const std::string& root = {});

    void boot(const std::vector<std::string>& options = {}, const std::string& root = {});
    // Writes the bundle under the test's folder; its path.
    std::string writeBundle(const TestApp& app);
    // Writes the bundle and installs it.
    void install(const TestApp& app, const std::string& root = {});
    std::string front(const std::string& root = {});
    simdev::Bitmap screenshot(const std::string& root = {});
    std::string log(const std::string& root = {});
    // The log lines written by the process of that name.
    std::vector<std::string> logLinesOf(const std::string& processName, const std::string& root = {});

    // Polls every 25 ms until `condition` holds or `seconds` pass.
    static bool waitUntil(const std::function<bool()>& condition, double seconds = 60);
    // Fires the action and waits until the panel has published and the
    // app `bundleIdentifier` is in front again; then settles.
    void runCycle(const std::string& bundleIdentifier, const std::string& root = {});

    std::string root_;
    std::string folder_;

private:
    // The test's folder: its devices, bundles and pictures. Kept when the
    // test fails, to be looked at.
    TempFolder temp_ { "inkwisp-e2e" };
    std::vector<std::string> roots_;
    std::thread reaper_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
};

// A pixel as (r, g, b) text, for failure messages.
std::string rgbAt(const simdev::Bitmap& bitmap, uint32_t x, uint32_t y);
// Whether `after` is `before` multiplied by the colour, within 3 a channel.
bool isMultiplied(const uint8_t* before, const uint8_t* after, uint8_t r, uint8_t g, uint8_t b);
bool isSame(const uint8_t* a, const uint8_t* b, int tolerance = 1);

} // namespace e2e
