/*
 * Drives a device from a test by running its command line program and turning exit status and
 * output into gtest results. Boot, install, front, screenshot and log go through expectOk and
 * device to runCommand, which adds the program's name and starts it. The list of roots is shared
 * with the reaper thread, so makeRoot adds to it under the mutex, and TearDown shuts those devices
 * down before it releases the reaper. The functions at the end compare screenshot pixels.
 */
#include "DeviceFixture.h"
#include "Succeeded.h"

#include "Files.h"
#include "Plist.h"
#include "Program.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace e2e {

namespace {

// The longest one test may take before the reaper ends it.
constexpr double ReaperSeconds = 150;

// Strips only newlines and spaces at the end, so a reply can be compared with ==; text made of
// nothing else becomes empty.
std::string trim(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

} // namespace

Result runCommand(const std::vector<std::string>& args)
{
    std::vector<std::string> words = { INKWISP_DEVICE_COMMAND };
    words.insert(words.end(), args.begin(), args.end());
    return runProgram(words);
}

Result runProgram(const std::vector<std::string>& words)
{
    // A test's device may log more than the device's own callers keep.
    CFExpected_np<simdev::ProgramResult> result = simdev::runProgram(words, size_t(256) << 20);
    // A program that could not be run is folded into the same record with status -1, so callers
    // need only compare the status with 0.
    if (!result)
        return Result { .status = -1, .out = {}, .err = result.error().message };
    return *result;
}

void DeviceFixture::SetUp()
{
    ASSERT_FALSE(temp_.path().empty());
    folder_ = temp_.path();
    root_ = makeRoot("device");
    // The wait gives up the mutex while it sleeps, which lets makeRoot and TearDown take it. Its
    // predicate covers a wakeup without cause and a test that finished before this thread began to
    // wait. After a timeout the lock is held again, so the roots cannot change during the loop
    // below.
    reaper_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        if (done_.wait_for(lock, std::chrono::duration<double>(ReaperSeconds), [this] { return finished_; }))
            return;
        std::fprintf(stderr, "reaper: the test ran over %.0f s; shutting its devices down\n", ReaperSeconds);
        for (const std::string& root : roots_)
            runCommand({ "--root", root, "shutdown" });
        // The test thread may still be stuck, so the process ends at once, without running
        // destructors or exit handlers. That ends only this process, which is why the devices are
        // shut down first.
        std::_Exit(1);
    });
}

void DeviceFixture::TearDown()
{
    // Shutdown comes before the output is read, so that whatever the hosts print while ending is
    // included. The reaper is still armed here and bounds a shutdown that hangs. A missing output
    // file counts as empty.
    for (const std::string& root : roots_) {
        runCommand({ "--root", root, "shutdown" });
        // A sanitizer report from any host of the device fails the test.
        std::string output = simdev::readFile(root + "/run/hosts.out").value_or("");
        EXPECT_TRUE(output.find("Sanitizer") == std::string::npos && output.find("runtime error") == std::string::npos)
            << "a host of " << root << " reported:\n"
            << output;
    }
    {
        // The flag is set under the mutex so that the change cannot fall between the reaper's
        // check and its sleep, where the notification would be lost.
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    done_.notify_all();
    reaper_.join();
    // This is asked last so that a sanitizer report found above also keeps the folder.
    if (HasFailure()) {
        temp_.keep();
        std::fprintf(stderr, "the failed test's devices are kept in %s\n", folder_.c_str());
    }
}

// Only builds the path and records it; nothing is created on disk here. The lock is needed because
// the reaper may be walking the list.
std::string DeviceFixture::makeRoot(const std::string& name)
{
    std::string root = folder_ + "/" + name;
    std::lock_guard lock(mutex_);
    roots_.push_back(root);
    return root;
}

Result DeviceFixture::device(const std::vector<std::string>& args, const std::string& root)
{
    std::vector<std::string> words = { "--root", root.empty() ? root_ : root };
    words.insert(words.end(), args.begin(), args.end());
    return runCommand(words);
}

// A failure is recorded but does not stop the test, and whatever was printed is still returned.
// `args` must not be empty, since the failure message reads its first word.
std::string DeviceFixture::expectOk(const std::vector<std::string>& args, const std::string& root)
{
    Result r = device(args, root);
    EXPECT_EQ(r.status, 0) << "inkwisp-device " << args[0] << " failed: " << r.err;
    return trim(r.out);
}

void DeviceFixture::boot(const std::vector<std::string>& options, const std::string& root)
{
    std::vector<std::string> args = { "boot" };
    args.insert(args.end(), options.begin(), options.end());
    expectOk(args, root);
}

std::string DeviceFixture::writeBundle(const TestApp& app)
{
    std::string bundle = folder_ + "/bundles/" + app.bundleIdentifier + ".app";
    simdev::Plist info = simdev::Plist::dictionary();
    info.setString("CFBundleIdentifier", app.bundleIdentifier);
    info.setString("CFBundleExecutable", "TestApp");
    if (app.displayName)
        info.setString("CFBundleDisplayName", *app.displayName);
    // An empty list leaves its key out of the Info.plist instead of writing an empty array.
    // Appending hands each new node to the array, so the nodes are not freed here.
    if (!app.windows.empty()) {
        plist_t windows = plist_new_array();
        for (const std::string& w : app.windows)
            plist_array_append_item(windows, plist_new_string(w.c_str()));
        info.set("SimulatedWindows", windows);
    }
    // The schemes end up two levels deep, as an array holding one dictionary whose
    // CFBundleURLSchemes is the list.
    if (!app.urlSchemes.empty()) {
        plist_t schemes = plist_new_array();
        for (const std::string& scheme : app.urlSchemes)
            plist_array_append_item(schemes, plist_new_string(scheme.c_str()));
        plist_t type = plist_new_dict();
        plist_dict_set_item(type, "CFBundleURLSchemes", schemes);
        plist_t types = plist_new_array();
        plist_array_append_item(types, type);
        info.set("CFBundleURLTypes", types);
    }
    if (!app.opensURLs.empty()) {
        plist_t urls = plist_new_array();
        for (const std::string& url : app.opensURLs)
            plist_array_append_item(urls, plist_new_string(url.c_str()));
        info.set("SimulatedOpenURLs", urls);
    }
    EXPECT_TRUE(succeeded(simdev::makeFolders(bundle)));
    EXPECT_TRUE(succeeded(info.writeFile(bundle + "/Info.plist")));
    if (app.defaultPng) {
        // Light stripes, so a multiplied stroke shows everywhere.
        simdev::Bitmap picture = simdev::Bitmap::filled(750, 1334, 230, 240, 200);
        // Integer division makes squares of 50 pixels, and those with an odd sum get 190 instead
        // of 230 in the first channel. Pixel (60, 10) gives 1 + 0 and is changed; (60, 60) gives 1
        // + 1 and is not.
        for (uint32_t y = 0; y < picture.height; ++y)
            for (uint32_t x = 0; x < picture.width; ++x)
                if ((x / 50 + y / 50) % 2)
                    picture.pixelAt(x, y)[0] = 190;
        EXPECT_TRUE(succeeded(simdev::writePngFile(bundle + "/Default.png", picture)));
    }
    return bundle;
}

void DeviceFixture::install(const TestApp& app, const std::string& root)
{
    std::string bundle = writeBundle(app);
    expectOk({ "install", bundle }, root);
}

std::string DeviceFixture::front(const std::string& root) { return expectOk({ "front" }, root); }

// Every call writes the same shot.png, so the file holds just the latest picture. Earlier bitmaps
// keep their own pixels.
simdev::Bitmap DeviceFixture::screenshot(const std::string& root)
{
    std::string path = folder_ + "/shot.png";
    expectOk({ "screenshot", path }, root);
    auto image = simdev::readPngFile(path);
    EXPECT_TRUE(image.has_value()) << "the screenshot does not decode";
    return image.value_or(simdev::Bitmap {});
}

std::string DeviceFixture::log(const std::string& root) { return expectOk({ "log" }, root); }

std::vector<std::string> DeviceFixture::logLinesOf(const std::string& processName, const std::string& root)
{
    std::vector<std::string> lines;
    std::istringstream in(log(root));
    std::string line;
    // The space before and the bracket after make the whole name match: "App" finds " App[" but
    // not " TestApp[".
    std::string tag = " " + processName + "[";
    while (std::getline(in, line))
        if (line.find(tag) != std::string::npos)
            lines.push_back(line);
    return lines;
}

bool DeviceFixture::waitUntil(const std::function<bool()>& condition, double seconds)
{
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts, and zero seconds still checks once.
    return condition();
}

void DeviceFixture::runCycle(const std::string& bundleIdentifier, const std::string& root)
{
    auto countOf = [&](const std::string& text) {
        std::string all = log(root);
        size_t count = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++count;
        return count;
    };
    // The log keeps the lines of earlier cycles, so the count is taken before firing and must then
    // grow. Being in front is not enough by itself, as the app may still be there from before the
    // action. The ASSERTs leave only this function; the calling test goes on.
    size_t returnsBefore = countOf("Inkwisp: open original app");
    ASSERT_EQ(expectOk({ "fire" }, root), "handled: started");
    ASSERT_TRUE(waitUntil([&] {
        return countOf("Inkwisp: open original app") > returnsBefore && front(root) == bundleIdentifier;
    })) << "the cycle did not come back to "
        << bundleIdentifier << "; log:\n"
        << log(root);
    expectOk({ "settle" }, root);
}

std::string rgbAt(const simdev::Bitmap& bitmap, uint32_t x, uint32_t y)
{
    if (x >= bitmap.width || y >= bitmap.height)
        return "(outside)";
    const uint8_t* p = bitmap.pixelAt(x, y);
    return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ")";
}

// Adding 127 before dividing by 255 rounds to nearest. A channel of 230 under colour 128 gives
// (29440 + 127) / 255 = 115, so 112 to 118 pass. A fourth channel is not compared.
bool isMultiplied(const uint8_t* before, const uint8_t* after, uint8_t r, uint8_t g, uint8_t b)
{
    const uint8_t colour[3] = { r, g, b };
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(after[c]) - (int(before[c]) * colour[c] + 127) / 255) > 3)
            return false;
    return true;
}

// The tolerance applies to each channel by itself and includes its bound: three channels that each
// differ by 1 pass with tolerance 1.
bool isSame(const uint8_t* a, const uint8_t* b, int tolerance)
{
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(a[c]) - int(b[c])) > tolerance)
            return false;
    return true;
}

} // namespace e2e
