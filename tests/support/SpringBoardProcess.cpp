/*
 * Turns the calling process into a home screen whose doubles write what they see into one shared
 * record, then loads the trigger plug-in into it. The clock, the doubles and the observers go in
 * before the load, so whatever the plug-in does while loading already meets them. After that a
 * scenario drives the plug-in through fire and post and reads the record or the pasteboard. The
 * record, the hooks and the loaded plug-in last as long as the process, which is why inHomeScreen
 * forks for each scenario.
 */
#include "SpringBoardProcess.h"

#include "FreshProcess.h"

#include <Activator/ActivatorHost_np.h>
#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Foundation.h>
#include <SpringBoard/SBApplicationController.h>
#include <UIKit/UIApplication.h>
#include <UIKit/UIGetScreenImage.h>
#include <UIKit/UIImage.h>
#include <UIKit/UIKitHost_np.h>
#include <UIKit/UIPasteboard.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>

namespace triggertest {

Record record;

namespace {

void notified(CFNotificationCenterRef, void*, CFStringRef name, const void*, CFDictionaryRef)
{
    record.posted.push_back(name->str());
}

// Each screenshot is a 2 × 2 opaque image whose red value is its number.
UIImage* makeScreenshot()
{
    if (record.screenFails)
        return nullptr;
    // Counted up before use, so the first image has red 1; the cast keeps the low eight bits, so
    // number 256 would read as 0.
    uint8_t red = static_cast<uint8_t>(++record.screenshots);
    // Filled in place: g++ 12 at -O2 warns about inserting a list at the
    // end of an empty vector.
    std::vector<uint8_t> pixels(16, 0);
    for (size_t i = 0; i < 4; i++) {
        pixels[i * 4] = red;
        pixels[i * 4 + 3] = 255;
    }
    // The added retain gives the caller a reference it has to release.
    return static_cast<UIImage*>(UIImage::imageWithPixels_np(2, 2, std::move(pixels), 1)->retain());
}

// The home screen's own lookups, which the recorder calls on.
std::map<SEL, IMP> originalLookups;

id recordLookup(id self, SEL sel, id identifier)
{
    record.lookups.push_back(sel_getName(sel));
    // One recorder serves both lookups, so the selector it received picks the implementation to
    // call on.
    return reinterpret_cast<id (*)(id, SEL, id)>(originalLookups[sel])(self, sel, identifier);
}

} // namespace

void setUp()
{
    loop().useVirtualClock();
    springboard::setUp({ .activateApplication = [](const std::string& id) { record.activated.push_back(id); } });
    springboard::setApplications({ { kNotes, "Notes" }, { kMaps, "Maps" }, { kPanel, "inkwisppanel" } });
    UISetScreenImageProvider_np(&makeScreenshot);
    UIApplicationSetURLOpener_np([](NSURL* url) {
        record.opened.push_back(url->absoluteString()->str());
        // Emptied before it runs, so a URL opened from inside it is recorded but does not run it
        // again.
        if (std::function<void()> during = std::exchange(record.duringOpen, nullptr))
            during();
        return true;
    });
    {
        AutoreleaseScope scope;
        for (const std::string& app : { kNotes, kMaps, kPanel })
            CFNotificationCenterAddObserver(CFNotificationCenterGetDarwinNotifyCenter(), nullptr, &notified,
                                            NSString::stringWithStdString(app + "inkwisphide"), nullptr,
                                            CFNotificationSuspensionBehaviorCoalesce);
    }
    // A fatal assertion only returns from setUp; the caller has to check for failure itself.
    ASSERT_NE(dlopen(INKWISP_TRIGGER_PLUGIN, RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();
    offer({});
    ASSERT_TRUE(springboard::setFrontMostApplication(std::nullopt));
    // Cleared last, so a scenario's log starts without the lines of the setup.
    NSLogClearCapture_np();
}

void inHomeScreen(const std::function<void()>& scenario)
{
    testsupport::inFreshProcess(
        [&] {
            setUp();
            if (!::testing::Test::HasFailure())
                scenario();
        },
        testsupport::Device::none);
}

cf::RunLoop& loop() { return cf::RunLoop::main(); }

void offer(const springboard::Offer& what)
{
    springboard::setOffer(what);
    Class controller = SBApplicationController::class_();
    for (const char* name : { "applicationWithDisplayIdentifier:", "applicationWithBundleIdentifier:" }) {
        SEL sel = sel_registerName(name);
        Method m = class_getInstanceMethod(controller, sel);
        // An offer may be made many times. Without the comparison a second one would save the
        // recorder as its own original, and the next lookup would call itself without end.
        if (m && method_getImplementation(m) != imp_cast(&recordLookup))
            originalLookups[sel] = method_setImplementation(m, imp_cast(&recordLookup));
    }
}

LADelivery fire(LAEventKind kind) { return LAActivatorFireEvent_np(NSSTR(kListenerName), kind); }

void post(const char* name)
{
    CFNotificationCenterPostNotification(CFNotificationCenterGetDarwinNotifyCenter(), NSSTR(name), nullptr, nullptr,
                                         false);
    loop().drain();
}

int pasteboardRed()
{
    AutoreleaseScope scope;
    UIImage* image = UIPasteboard::generalPasteboard()->image();
    // No red value can be negative, so -1 cannot be mistaken for a black pixel.
    return image ? image->pixelAt(0, 0)[0] : -1;
}

std::string panelURL(const std::string& host) { return "InkWisp://" + host + "/act.html"; }

} // namespace triggertest
