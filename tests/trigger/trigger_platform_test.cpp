// The platform pieces the trigger plug-in calls: the home screen's classes,
// the general pasteboard, URL opening and the screen.
#include <gtest/gtest.h>

#include <CoreFoundation/CFHost_np.h>
#include <Foundation/Foundation.h>
#include <SpringBoard/SBApplicationController.h>
#include <SpringBoard/SpringBoard.h>
#include <SpringBoard/SpringBoardHost_np.h>
#include <UIKit/UIApplication.h>
#include <UIKit/UIGetScreenImage.h>
#include <UIKit/UIKitHost_np.h>
#include <UIKit/UIPasteboard.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Gives a 2 by 2 opaque image that differs from the others in these tests only by its red byte, so
// one number read back from one pixel tells which image arrived.
UIImage* solidImage(uint8_t red)
{
    // Sixteen bytes are four pixels of four bytes each; the zero fill leaves green and blue at 0.
    std::vector<uint8_t> pixels(16, 0);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = red;
        // With full alpha the red value is the same whether or not colours are multiplied by
        // alpha, so it comes back unchanged from a PNG.
        pixels[i + 3] = 255;
    }
    return UIImage::imageWithPixels_np(2, 2, std::move(pixels), 1);
}

// Returns the red byte of the image on the pasteboard, or -1, which no byte can be, when there is
// none.
int pasteboardRed()
{
    // The number is taken before this scope ends, so an image made for the read does not outlive
    // the call. MemoryPasteboard counts live images right after it.
    AutoreleaseScope scope;
    UIImage* image = UIPasteboard::generalPasteboard()->image();
    return image ? image->pixelAt(1, 1)[0] : -1;
}

// Reads from the stream's position to its end, through the file that the stream already has open.
// The path is not looked up again, which the replacement test below depends on.
std::string readFile(std::ifstream& in)
{
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

TEST(SpringBoardClasses, ExistOnlyOnceTheProcessIsSetUp)
{
    // This holds only in a process where nothing has called setUp yet.
    for (const char* name : { "SpringBoard", "SBApplication", "SBApplicationController", "SBUIController" })
        ASSERT_EQ(objc_getClass(name), nullptr) << name << " exists before set-up";
    // Before set-up even the request for no front application is refused.
    EXPECT_FALSE(springboard::setFrontMostApplication(std::nullopt));

    std::vector<std::string> activated;
    // The handler records each identifier, so the test sees what was activated and in what order.
    springboard::setUp({ .activateApplication = [&](const std::string& id) { activated.push_back(id); } });
    springboard::setApplications({ { "com.example.notes", "Notes" }, { "com.example.maps", "Maps" } });
    AutoreleaseScope scope;

    // Classes and selectors are found by name through the runtime, so this also checks that they
    // are registered under those names.
    id board = objc_send<id>(objc_getClass("SpringBoard"), "sharedApplication"_sel);
    ASSERT_NE(board, nullptr);
    // SpringBoard is the process's UIApplication, one object for both.
    EXPECT_EQ(class_getSuperclass(objc_getClass("SpringBoard")), objc_getClass("UIApplication"));
    EXPECT_EQ(object_getClass(board), objc_getClass("SpringBoard"));
    EXPECT_EQ(objc_send<id>(objc_getClass("UIApplication"), "sharedApplication"_sel), board);
    EXPECT_FALSE(UIApplicationSetPrincipalClass_np(UIApplication::class_())) << "the object exists already";
    EXPECT_EQ(objc_send<id>(board, "_accessibilityFrontMostApplication"_sel), nullptr);
    // Only an application from the list given to setApplications can be brought to the front.
    EXPECT_FALSE(springboard::setFrontMostApplication("com.example.unknown"));
    ASSERT_TRUE(springboard::setFrontMostApplication("com.example.notes"));
    id front = objc_send<id>(board, "_accessibilityFrontMostApplication"_sel);
    EXPECT_EQ(objc_send<NSString*>(front, "bundleIdentifier"_sel)->str(), "com.example.notes");

    id controller = objc_send<id>(objc_getClass("SBApplicationController"), "sharedInstance"_sel);
    id maps = objc_send<id>(controller, "applicationWithBundleIdentifier:"_sel, NSSTR("com.example.maps"));
    ASSERT_NE(maps, nullptr);
    // Both lookups must give the same object, not two objects for one application.
    EXPECT_EQ(objc_send<id>(controller, "applicationWithDisplayIdentifier:"_sel, NSSTR("com.example.maps")), maps);
    EXPECT_EQ(objc_send<id>(controller, "applicationWithBundleIdentifier:"_sel, NSSTR("com.example.none")), nullptr);

    id ui = objc_send<id>(objc_getClass("SBUIController"), "sharedInstance"_sel);
    // Activating does two things, checked in turn: it calls the handler with the identifier, and
    // it makes that application the front one.
    objc_send<void>(ui, "activateApplicationAnimated:"_sel, maps);
    EXPECT_EQ(activated, std::vector<std::string> { "com.example.maps" });
    EXPECT_EQ(springboard::frontMostBundleIdentifier(), "com.example.maps");

    // What the process offers can be narrowed and widened again.
    auto responds = [&](const char* sel) {
        // Asks the controller afresh at each call, so the answer follows the offer in force at
        // that moment.
        return objc_send<bool>(controller, "respondsToSelector:"_sel, sel_registerName(sel));
    };
    // Each call describes the whole offer: a field not named takes its default, and the defaults
    // offer everything, as the empty offer further down shows.
    springboard::setOffer({ .displayIdentifierLookup = false, .uiController = false });
    EXPECT_FALSE(responds("applicationWithDisplayIdentifier:"));
    EXPECT_TRUE(responds("applicationWithBundleIdentifier:"));
    EXPECT_EQ(objc_getClass("SBUIController"), nullptr);
    springboard::setOffer({ .activation = false });
    EXPECT_FALSE(objc_send<bool>(ui, "respondsToSelector:"_sel, "activateApplicationAnimated:"_sel));
    springboard::setOffer({ .applicationController = false, .springBoard = false });
    EXPECT_EQ(objc_getClass("SBApplicationController"), nullptr);
    EXPECT_EQ(objc_getClass("SpringBoard"), nullptr);
    springboard::setOffer({});
    EXPECT_TRUE(responds("applicationWithDisplayIdentifier:"));
    EXPECT_TRUE(objc_send<bool>(ui, "respondsToSelector:"_sel, "activateApplicationAnimated:"_sel));
    EXPECT_NE(objc_getClass("SBApplicationController"), nullptr);
    EXPECT_NE(objc_getClass("SBUIController"), nullptr);
    EXPECT_NE(objc_getClass("SpringBoard"), nullptr);
}

// A device root in a temporary folder, dropped at the end.
class DevicePasteboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folder.
        root_ = std::filesystem::temp_directory_path() / ("pasteboard-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(root_);
        CFDeviceRootSet_np(root_.string());
    }
    void TearDown() override
    {
        // The root belongs to the whole process, so it is undone before the folder goes.
        // MemoryPasteboard expects that no storage path is set.
        CFDeviceRootSet_np("");
        std::filesystem::remove_all(root_);
    }
    std::filesystem::path root_;
};

TEST_F(DevicePasteboard, IsOneFileUnderTheRootReplacedWhole)
{
    UIPasteboard* pasteboard = objc_send<UIPasteboard*>(objc_getClass("UIPasteboard"), "generalPasteboard"_sel);
    ASSERT_EQ(pasteboard, UIPasteboard::generalPasteboard());
    std::filesystem::path file = root_ / "run/pasteboard.png";
    EXPECT_EQ(UIPasteboard::storagePath_np(), file.string());
    EXPECT_EQ(pasteboardRed(), -1);

    {
        AutoreleaseScope scope;
        objc_send<void>(pasteboard, "setImage:"_sel, solidImage(7));
    }
    // Reading waits for the PNG, which a writer thread makes.
    EXPECT_EQ(pasteboardRed(), 7);
    // Fatal on failure, because the stream below has to open this file.
    ASSERT_TRUE(std::filesystem::exists(file));

    // A reader that opened the old content keeps all of it while a new one
    // lands: the new file is renamed into place, not written over the old.
    std::ifstream reader(file, std::ios::binary);
    {
        AutoreleaseScope scope;
        pasteboard->setImage(solidImage(9));
    }
    // Read with no wait for the writer thread, so the rename may come before, during or after it.
    // The open stream stays on the old file in each case.
    std::string old = readFile(reader);
    {
        AutoreleaseScope scope;
        NSData* png = NSData::dataWithBytes(old.data(), old.size());
        // Decoding is the test for a torn file, and the red value 7 then shows that it is the
        // first image and not the second.
        UIImage* image = UIImage::imageWithData_scale(png, 1);
        ASSERT_NE(image, nullptr) << "the old content was torn";
        EXPECT_EQ(image->pixelAt(0, 0)[0], 7);
    }
    // This read waits for the second image, so the folder is listed only after the writer has
    // finished.
    EXPECT_EQ(pasteboardRed(), 9);
    for (const auto& entry : std::filesystem::directory_iterator(root_ / "run"))
        EXPECT_EQ(entry.path().filename(), "pasteboard.png") << "left behind: " << entry.path();

    // Setting no image removes the file, and a read then finds nothing.
    pasteboard->setImage(nullptr);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(pasteboardRed(), -1);
}

// Another process's PNG on its way: a reader waits while the marker is
// locked by its writer and gets the new image. A marker that no writer
// holds is not waited for, whether the process it names is gone or alive
// and doing something else.
TEST_F(DevicePasteboard, ReadersWaitOnlyForAWriterThatHoldsTheMarker)
{
    std::filesystem::path file = root_ / "run/pasteboard.png";
    std::filesystem::path marker = root_ / "run/pasteboard.png.pending";
    // The bytes are copied into a string of their own before the scope releases the image and its
    // PNG data.
    auto pngOf = [](uint8_t red) {
        AutoreleaseScope scope;
        std::vector<uint8_t> bytes = UIImagePNGRepresentation(solidImage(red))->vector();
        return std::string(bytes.begin(), bytes.end());
    };
    // Writes beside the target and renames, so a reader sees the old bytes or the new ones, never
    // a part. The stream is a temporary that closes at the end of its statement, so the bytes are
    // written out before the rename.
    auto put = [](const std::filesystem::path& path, const std::string& bytes) {
        std::filesystem::path temp = path.string() + ".tmp";
        std::ofstream(temp, std::ios::binary) << bytes;
        std::filesystem::rename(temp, path);
    };
    std::filesystem::create_directories(root_ / "run");
    // Red 3 is the old image and red 5 the new one, so a reader that does not wait gives 3.
    put(file, pngOf(3));
    std::string newer = pngOf(5);

    // The writer locks its marker before it is in place, as setImage: does.
    std::filesystem::path locked = marker.string() + ".tmp";
    // The pipe lets the parent hold back the marker until the child has its lock.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        std::ofstream(locked) << getpid() << "\n";
        // Opened after the fork, so the parent has no share in the lock. The child leaves the
        // descriptor open and so keeps the lock until it dies.
        int fd = open(locked.c_str(), O_RDONLY | O_CLOEXEC);
        char byte = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        // The child lives on with its lock until it is killed; _exit keeps it from ever running
        // the rest of the test.
        pause();
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early makes the read below return 0
    // instead of blocking.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(byte, 'y');
    // A rename keeps the same file under a new name, so the child's lock comes with it.
    std::filesystem::rename(locked, marker);
    std::thread landing([&] {
        // The pause gives the reader time to meet the locked marker. The image must land before
        // the marker goes, or a reader could find no marker and still read red 3.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        put(file, newer);
        std::filesystem::remove(marker);
    });
    EXPECT_EQ(pasteboardRed(), 5) << "read before the writer's image landed";
    landing.join();

    // The same live process named by a marker it does not hold: a read that
    // waited would end only at the limit, with its log line.
    put(marker, std::to_string(writer) + "\n");
    // The marker just put is a new file, while the child's lock is on the one already removed. So
    // it names a live process but nobody holds it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(pasteboardRed(), 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "waited for a live process that is not writing";

    kill(writer, SIGKILL);
    // Reaping the child makes its process id really gone; until then it would remain as a zombie.
    waitpid(writer, nullptr, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pasteboardRed(), 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "waited for a process that is gone";
    std::filesystem::remove(marker);
}

TEST(MemoryPasteboard, HoldsTheImageWithoutADevice)
{
    ASSERT_EQ(UIPasteboard::storagePath_np(), std::nullopt);
    {
        // The scope drops the test's own reference to the image, so the count below would show one
        // that the pasteboard kept.
        AutoreleaseScope scope;
        UIPasteboard::generalPasteboard()->setImage(solidImage(3));
    }
    EXPECT_EQ(pasteboardRed(), 3);
    EXPECT_EQ(objc_liveInstanceCount(UIImage::class_()), 0) << "the pasteboard keeps bytes, not the image";
}

TEST(OpenURL, GoesToTheInstalledOpener)
{
    AutoreleaseScope scope;
    NSURL* url = NSURL::URLWithString(NSSTR("InkWisp://abc/act.html"));
    UIApplication* app = objc_send<UIApplication*>(objc_getClass("UIApplication"), "sharedApplication"_sel);
    ASSERT_EQ(app, UIApplication::sharedApplication());
    EXPECT_FALSE(app->openURL(url)) << "no opener installed";

    std::vector<std::string> opened;
    UIApplicationSetURLOpener_np([&](NSURL* u) {
        opened.push_back(u->absoluteString()->str());
        return true;
    });
    EXPECT_TRUE(objc_send<bool>(app, "openURL:"_sel, url));
    // A null URL is refused before it reaches the opener, so the list below has one entry.
    EXPECT_FALSE(app->openURL(nullptr));
    EXPECT_EQ(opened, std::vector<std::string> { "InkWisp://abc/act.html" });
    // The opener refers to a local vector, so it must be removed before the test returns.
    UIApplicationSetURLOpener_np(nullptr);
}

TEST(ScreenImage, ComesFromTheProviderOwnedByTheCaller)
{
    EXPECT_EQ(_UICreateScreenUIImage(), nullptr) << "no provider installed";
    // The provider hands over a reference of its own: retain adds it to the one that the
    // autorelease scope will drop.
    UISetScreenImageProvider_np([] { return static_cast<UIImage*>(solidImage(5)->retain()); });
    UIImage* screen = nullptr;
    {
        // When this scope ends the autoreleased reference goes and the count falls from 2 to 1,
        // the one the caller must release.
        AutoreleaseScope scope;
        screen = static_cast<UIImage*>(_UICreateScreenUIImage());
    }
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->retainCount(), 1);
    EXPECT_EQ(screen->pixelAt(0, 0)[0], 5);
    screen->release();
    EXPECT_EQ(objc_liveInstanceCount(UIImage::class_()), 0);
    UISetScreenImageProvider_np(nullptr);
}

} // namespace
