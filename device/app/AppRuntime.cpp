#include "AppRuntime.h"

#include "Files.h"
#include "HostTimers.h"
#include "Message.h"
#include "Pattern.h"
#include "TapButton.h"

#include <CoreFoundation/CFHost_np.h>
#include <Foundation/FoundationHost_np.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSData.h>
#include <Foundation/NSLog.h>
#include <UIKit/UIApplication.h>
#include <UIKit/UIKitHost_np.h>
#include <UIKit/UIScreen.h>
#include <UIKit/UIWindow.h>
#include <substrate/SubstrateHost_np.h>

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

namespace simdev {

namespace {

// The channel SpringBoard hands every app.
constexpr int ChannelFd = 3;

UIImage* imageFromBitmap(const Bitmap& bitmap, double scale)
{
    return UIImage::imageWithPixels_np(bitmap.width, bitmap.height, bitmap.premultiplied(), scale);
}

} // namespace

CFExpected_np<> AppRuntime::start(int argc, char** argv)
{
    // Frame-sized buffers (decoded pictures, drawings) are mapped on their
    // own and given back when freed, rather than kept resident in the heap
    // for the life of the process after one use.
    mallopt(M_MMAP_THRESHOLD, int(LargeBufferBytes));
    std::string root, bundle;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--root") == 0)
            root = argv[++i];
        else if (std::strcmp(argv[i], "--bundle") == 0)
            bundle = argv[++i];
    }
    if (root.empty() || bundle.empty())
        return CFFailure_np("usage: app-host --root DIR --bundle APP (channel on fd 3)");
    int socketType = 0;
    socklen_t length = sizeof socketType;
    if (getsockopt(ChannelFd, SOL_SOCKET, SO_TYPE, &socketType, &length) != 0 || socketType != SOCK_SEQPACKET)
        return CFFailure_np("no channel to SpringBoard on fd 3");
    channel_ = ChannelFd;
    fcntl(channel_, F_SETFD, FD_CLOEXEC);

    layout_.root = absolutePath(root);
    screen_ = ScreenConfig::read(layout_.screenConfig());
    CFExpected_np<AppInfo> info = AppInfo::read(absolutePath(bundle));
    if (!info)
        return CFFailure_np(info.error());
    info_ = std::move(*info);

    CFDeviceRootSet_np(layout_.root);
    NSBundleSetMainBundlePath_np(info_.bundlePath);
    NSLogSetProcessName_np(info_.executableName);
    UIScreenConfigureMainScreen_np(CGSize { screen_.widthPoints, screen_.heightPoints }, screen_.scale);
    UIApplicationSetURLOpener_np([this](NSURL* url) {
        if (!url || !url->scheme())
            return false;
        std::string text = url->absoluteString()->str();
        if (!isMessageSafe(text) || !isMessageSafe(url->scheme()->str()))
            return false;
        send({ "openurl", url->scheme()->str(), text });
        return true;
    });

    // Plug-ins come in before the first window, so their window hooks see
    // every window of the app.
    substrate::loadPlugins(substrate::ProcessDescription {
        layout_.root, info_.executableName, { info_.bundleIdentifier, "com.apple.UIKit" } });

    makeWindows();
    cf::RunLoop::main().addTurnObserver([this] { commitFrame(); });
    cfnotify::setSettleHook([this] { commitFrame(); });
    cf::RunLoop::main().addFd(channel_, [this] { onChannel(); });
    return {};
}

void AppRuntime::makeWindows()
{
    // The windows and their views are kept; the pictures live on in them.
    AutoreleaseScope scope;
    CGRect screenBounds = UIScreen::mainScreen()->bounds();
    double w = screenBounds.size.width, h = screenBounds.size.height;
    for (size_t i = 0; i < info_.windowClasses.size(); ++i) {
        const std::string& name = info_.windowClasses[i];
        Class cls = name == "UIWindow" ? UIWindow::class_() : UIWindowRegisterSubclass_np(name.c_str());
        if (!cls) {
            NSLogText_np("'" + name + "' is not a window class; making a UIWindow instead");
            cls = UIWindow::class_();
        }
        auto* window = reinterpret_cast<UIWindow*>(class_createInstance(cls, 0));
        UIImage* picture = nullptr;
        CGRect frame {};
        if (i == 0) {
            frame = screenBounds;
            window->initWithScene_np(frame, NSSTR("main"), nullptr);
            // Default.png scaled to fill the screen, else the pattern.
            if (auto bytes = readFile(info_.bundlePath + "/Default.png")) {
                std::vector<uint8_t> data(bytes->begin(), bytes->end());
                picture = UIImage::imageWithData_scale(NSData::dataWithVector(std::move(data)), 1);
                if (!picture)
                    NSLogText_np("Default.png does not decode; showing the pattern");
            }
            if (!picture)
                picture = imageFromBitmap(colourfulPattern(screen_.pixelWidth(), screen_.pixelHeight()), screen_.scale);
        } else {
            // Later windows cover the lower half of the screen, each above
            // the one before.
            frame = CGRect { CGPoint { 0, h / 2 }, CGSize { w, h / 2 } };
            window->initWithFrame(frame);
            window->setWindowLevel(double(i));
            picture = imageFromBitmap(windowFill(8, 8, static_cast<unsigned>(i)), 1);
        }
        UIView* content = UIView::alloc()->initWithFrame(CGRect { CGPoint {}, frame.size });
        content->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        content->setContentsImage(picture);
        window->addSubview(content);
        if (i == 0) {
            contentView_ = content;
            if (const auto& b = info_.buttonFrame)
                addTapButton(content, CGRect { CGPoint { (*b)[0], (*b)[1] }, CGSize { (*b)[2], (*b)[3] } });
        }
        content->release();
        windows_.push_back(window);
    }
    if (!windows_.empty())
        windows_.front()->makeKeyAndVisible();
}

void AppRuntime::keepLargeBuffers(bool keep)
{
    largeBuffersKept_ += keep ? 1 : -1;
    if (largeBuffersKept_ != (keep ? 1 : 0))
        return;
    // The heap keeps what is freed at its top, too, while kept: else the
    // newest buffer, freed, would go back at once.
    mallopt(M_MMAP_THRESHOLD, keep ? int(KeptBufferBytesMost) : int(LargeBufferBytes));
    mallopt(M_TRIM_THRESHOLD, keep ? int(2 * KeptBufferBytesMost) : int(HeapTrimBytes));
    // Once what this turn let go of has been freed as well.
    if (!keep)
        cf::RunLoop::main().post([] { malloc_trim(0); });
}

void AppRuntime::releaseWhenIdle()
{
    if (releaseDue_)
        return;
    releaseDue_ = true;
    uint64_t committed = buffer_.sequence();
    // A host timer: giving memory back is no work a settle waits for.
    addHostTimer(IdleBeforeRelease, [this, committed] {
        releaseDue_ = false;
        if (buffer_.sequence() == committed)
            buffer_.releaseBackSlot();
        else
            releaseWhenIdle();
    });
}

void AppRuntime::commitFrame()
{
    std::vector<CAPixelRect_np> changed;
    size_t pixelWidth = 0, pixelHeight = 0;
    UIScreen* screen = UIScreen::mainScreen();
    if (!screenFrame_.takeChanges(screen, changed, pixelWidth, pixelHeight))
        return;
    auto width = static_cast<uint32_t>(pixelWidth), height = static_cast<uint32_t>(pixelHeight);
    bool fresh = !buffer_.isOpen() || buffer_.width() != width || buffer_.height() != height;
    if (!fresh && changed.empty())
        return;
    if (fresh) {
        if (CFExpected_np<> opened = buffer_.open(layout_.screenFile(info_.bundleIdentifier), width, height); !opened) {
            NSLogText_np("cannot commit the screen: " + opened.error().message);
            return;
        }
    }
    std::vector<FrameRect> asked, redraw;
    for (const CAPixelRect_np& r : changed)
        asked.push_back(FrameRect { static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y),
                                    static_cast<uint32_t>(r.width), static_cast<uint32_t>(r.height) });
    if (fresh)
        unsent_ = FrameDamage::whole();
    uint64_t remade = buffer_.remade();
    // Drawn straight into the buffer's back slot: each pixel written once.
    uint8_t* slot = buffer_.beginFrame(asked, redraw);
    for (const FrameRect& r : redraw) {
        CAPixelRect_np rect { r.x, r.y, r.width, r.height };
        UIScreenRenderer_np::renderScreenIntoPixels_np(screen, slot, width, height, &rect);
        // All of it when the buffer was made anew.
        unsent_.add(r);
    }
    CFExpected_np<> committed = buffer_.finishFrame();
    if (!committed)
        NSLogText_np("cannot commit the screen: " + committed.error().message);
    else if (buffer_.remade() != remade)
        NSLogText_np("the screen's frame buffer was damaged; it was made anew");
    // SpringBoard counts the frames of the app in front, for whoever
    // watches the screen, and learns what each changed; a frame that was
    // not committed changed nothing yet, and its damage goes with the next.
    FrameDamage damage;
    if (committed.has_value())
        std::swap(damage, unsent_);
    send({ "frame", std::to_string(buffer_.sequence()), formatDamage(damage) });
    releaseWhenIdle();
}

void AppRuntime::receiveTouches(const std::vector<std::string>& message)
{
    AutoreleaseScope scope;
    for (size_t i = 1; i + 2 < message.size(); i += 3) {
        const std::string& word = message[i];
        UITouchPhase phase = word == "began" ? UITouchPhaseBegan
            : word == "moved"                ? UITouchPhaseMoved
            : word == "ended"                ? UITouchPhaseEnded
                                             : UITouchPhaseCancelled;
        CGPoint point { std::strtod(message[i + 1].c_str(), nullptr), std::strtod(message[i + 2].c_str(), nullptr) };
        UIWindowSendTouch_np(UIScreen::mainScreen(), phase, point);
    }
}

void AppRuntime::send(const std::vector<std::string>& message)
{
    if (channel_ >= 0)
        sendPacket(channel_, joinMessage(message));
}

void AppRuntime::leaveFront() { send({ "resign", std::to_string(urlsReceived_) }); }

void AppRuntime::onChannel()
{
    for (;;) {
        auto packet = receivePacket(channel_);
        if (!packet) {
            // SpringBoard is gone or let the app go.
            cf::RunLoop::main().removeFd(channel_);
            close(channel_);
            channel_ = -1;
            cf::RunLoop::main().stop();
            return;
        }
        if (packet->empty())
            return;
        auto message = splitMessage(*packet);
        if (message[0] == "url" && message.size() > 2) {
            ++urlsReceived_;
            AutoreleaseScope scope;
            NSURL* url = NSURL::URLWithString(NSString::stringWithStdString(message[1]));
            if (!UIApplicationReceiveOpenedURL_np(url, message[2]))
                NSLogText_np("opened " + message[1] + " (from " + message[2] + ")");
        } else if (message[0] == "touch") {
            receiveTouches(message);
        } else if (message[0] == "panel-tool") {
            if (panelToolHandler_)
                panelToolHandler_(std::vector<std::string>(message.begin() + 1, message.end()));
        } else if (message[0] == "ping" && message.size() > 1) {
            // Answered in the next turn, after the work that this turn's
            // messages posted, with the screen committed and the number of
            // delayed calls still to come.
            cf::RunLoop::main().post([this, token = message[1]] {
                commitFrame();
                send({ "pong", token, std::to_string(delayedCallsPending()) });
            });
        }
    }
}

int AppRuntime::run()
{
    commitFrame();
    send({ "ready" });
    for (const std::string& text : info_.openURLsAtLaunch) {
        AutoreleaseScope scope;
        NSURL* url = NSURL::URLWithString(NSString::stringWithStdString(text));
        if (!url || !UIApplication::sharedApplication()->openURL(url))
            NSLogText_np("cannot open " + text);
    }
    cf::RunLoop::main().run();
    return 0;
}

} // namespace simdev
