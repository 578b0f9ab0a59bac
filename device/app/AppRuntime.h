// AppRuntime: the life of one app process on the device.
//
//     app-host --root DIR --bundle DIR/Applications/NAME.app   (channel on fd 3)
//
// start() gives the process its identity (main bundle, log name, screen),
// runs the plug-in loader before any window exists, makes the windows the
// bundle asks for (Info.plist "SimulatedWindows", default one UIWindow: the
// first through the scene path, the rest with a frame), shows Default.png
// (or a generated pattern) in the first, commits the first frame and tells
// SpringBoard it is ready. run() then serves the main run loop: at the end
// of every turn it commits what changed on the screen to the app's frame
// buffer (FrameBuffer.h), so SpringBoard always shows a whole frame and a
// turn that changed nothing renders and writes nothing; URLs and questions arrive over
// the channel, and each URL goes to UIApplication's opened-URL handler with
// the app that opened it (an app without one logs it). Once up, the app
// opens the URLs its bundle lists itself. Touches from SpringBoard go to
// UIKit, which hit-tests them in the app's windows; every committed frame
// is announced to SpringBoard ("frame SEQUENCE DAMAGE": the buffer's
// sequence and what changed since the last frame announced, FrameDamage's
// text). The process ends when SpringBoard closes the channel.
//
// Memory: each frame is drawn straight into the frame buffer's back slot,
// so the app keeps no frame of its own; two seconds after its last frame
// it gives the back slot back, leaving the newest frame alone resident.
#pragma once

#include "AppInfo.h"
#include "Bitmap.h"
#include "DeviceLayout.h"
#include "FrameBuffer.h"
#include "FrameDamage.h"
#include "ScreenConfig.h"

#include <UIKit/UIKitHost_np.h>

#include <functional>
#include <string>
#include <vector>

class UIWindow;
class UIView;

namespace simdev {

class AppRuntime {
public:
    // An error when the arguments, the bundle or the channel are not usable.
    CFExpected_np<> start(int argc, char** argv);
    int run();

    const AppInfo& info() const { return info_; }
    const DeviceLayout& layout() const { return layout_; }
    const ScreenConfig& screen() const { return screen_; }
    UIWindow* mainWindow() const { return windows_.empty() ? nullptr : windows_.front(); }
    // The first window's full-size content view.
    UIView* contentView() const { return contentView_; }

    // Redraws what changed on the screen since the last commit and
    // publishes it; nothing at all when nothing changed.
    void commitFrame();
    // The frames committed so far.
    uint64_t committedFrames() const { return buffer_.sequence(); }
    // Asks SpringBoard to show the home screen if this app is still in
    // front, as a person pressing Home would; not if a URL came since.
    void leaveFront();
    // Takes the words of each "panel-tool" message SpringBoard hands on
    // (checked there); an app without a handler ignores them.
    void setPanelToolHandler(std::function<void(const std::vector<std::string>&)> handler)
    {
        panelToolHandler_ = std::move(handler);
    }
    // While kept, frame-sized buffers come from the heap, where a freed
    // one's pages stay mapped for the next: for work that makes one every
    // frame. Let go as often as kept, they are mapped on their own again
    // and the heap's free pages are given back.
    void keepLargeBuffers(bool keep);

private:
    // Past this size an allocation is mapped on its own (see start()).
    static constexpr size_t LargeBufferBytes = 1 << 20;
    // While large buffers are kept: the largest that may come from the
    // heap (the most the allocator allows), and the free bytes at the
    // heap's top it gives back past, when not kept (its default).
    static constexpr size_t KeptBufferBytesMost = 32u << 20;
    static constexpr size_t HeapTrimBytes = 128u << 10;
    // How long after its last frame an app gives back its frame buffer's
    // back slot (FrameBufferWriter::releaseBackSlot).
    static constexpr double IdleBeforeRelease = 2.0;

    void makeWindows();
    // Gives the back slot back once no frame came for IdleBeforeRelease.
    void releaseWhenIdle();
    void onChannel();
    // "touch PHASE X Y ...", checked by SpringBoard: each stage to UIKit.
    void receiveTouches(const std::vector<std::string>& message);
    void send(const std::vector<std::string>& message);

    DeviceLayout layout_;
    ScreenConfig screen_;
    AppInfo info_;
    int channel_ = -1;
    uint64_t urlsReceived_ = 0;
    std::vector<UIWindow*> windows_;
    UIView* contentView_ = nullptr;
    UIScreenFrame_np screenFrame_;
    FrameBufferWriter buffer_;
    bool releaseDue_ = false;
    int largeBuffersKept_ = 0;
    // What changed since the last frame SpringBoard was told of.
    FrameDamage unsent_;
    std::function<void(const std::vector<std::string>&)> panelToolHandler_;
};

} // namespace simdev
