// The trigger plug-in end to end, in a test process set up as the home
// screen. The front app, the screen and URL opening are test doubles; the
// run loop's clock is virtual, so the 0.4 s wait is driven, never slept.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <Activator/Activator.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/CFRunLoop_np.h>
#include <Foundation/Foundation.h>
#include <SpringBoard/SBApplicationController.h>
#include <SpringBoard/SpringBoardHost.h>
#include <UIKit/UIApplication.h>
#include <UIKit/UIGetScreenImage.h>
#include <UIKit/UIImage.h>
#include <UIKit/UIPasteboard.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Initialisation within one source file runs from top to bottom, so these strings must stay above
// the case tables built from them. The panel's identifier is set apart from the other two: a
// trigger fired with it in front is refused, yet makes it the target.
const std::string kNotes = "com.example.notes";
const std::string kMaps = "com.example.maps";
const std::string kPanel = "quennick9.inkwisppanel";
const char* const kListenerName = "quennick9.inkwispactivator";
const char* const kDidHide = "quennick9.inkwispdidhide";
const char* const kOpenOriginal = "quennick9.inkwispopenoriginal";
// The tests compare whole captured log texts with these, so a reworded message in the plug-in
// needs the same change here.
const std::string kHideSurfaceLine = "Inkwisp: hide surface.";
const std::string kOpenOriginalLine = "Inkwisp: open original app";
const std::string kLookupErrorLine = "Inkwisp Error: can not get app by identifier";

cf::RunLoop& loop() { return cf::RunLoop::main(); }

// What the doubles saw.
struct Record {
    std::vector<std::string> posted;    // Darwin names, in order of delivery
    std::vector<std::string> opened;    // URLs, as text
    std::vector<std::string> activated; // apps brought forward by the home screen
    std::vector<std::string> lookups;   // lookup messages sent to the app controller
    // Doubles as the red value of the latest image. Resetting the record restarts the numbering,
    // so a test's first screenshot has red value 1.
    int screenshots = 0;                // images the screen handed out
    // While set, makeScreenshot() returns null and leaves the count alone.
    bool screenFails = false;
    // Runs inside a URL open, to reach the module while it captures.
    std::function<void()> duringOpen;
} record;

void notified(CFNotificationCenterRef, void*, CFStringRef name, const void*, CFDictionaryRef)
{
    // Delivery happens when the run loop runs, not when the plug-in posts. A test must drain or
    // advance the loop before it reads this list.
    record.posted.push_back(name->str());
}

void observe(const std::string& name)
{
    // A second registration for the same name would record each post twice, which would break the
    // tests that compare exact lists.
    static std::set<std::string> observed;
    if (!observed.insert(name).second)
        return;
    AutoreleaseScope scope;
    CFNotificationCenterAddObserver(CFNotificationCenterGetDarwinNotifyCenter(), nullptr, &notified,
                                    NSString::stringWithStdString(name), nullptr,
                                    CFNotificationSuspensionBehaviorCoalesce);
}

// Each screenshot is a 2 × 2 opaque image whose red value is its number.
UIImage* makeScreenshot()
{
    if (record.screenFails)
        return nullptr;
    // The increment comes first, so red starts at 1 and the cast would wrap to 0 at the 256th
    // image.
    uint8_t red = static_cast<uint8_t>(++record.screenshots);
    // Filled in place: g++ 12 at -O2 warns about inserting a list at the
    // end of an empty vector.
    std::vector<uint8_t> pixels(16, 0);
    // Four pixels of four bytes each: pixel 1, for example, has its red at index 4 and its alpha
    // at index 7. Green and blue stay 0.
    for (size_t i = 0; i < 4; i++) {
        pixels[i * 4] = red;
        pixels[i * 4 + 3] = 255;
    }
    // The extra retain gives the caller a reference that outlasts the autorelease pool. The tests
    // on live images count on the receiver releasing it.
    return static_cast<UIImage*>(UIImage::imageWithPixels_np(2, 2, std::move(pixels), 1)->retain());
}

// The red value of the image on the pasteboard; -1 when it holds none.
int pasteboardRed()
{
    AutoreleaseScope scope;
    UIImage* image = UIPasteboard::generalPasteboard()->image();
    // A red byte lies between 0 and 255, so -1 cannot be mistaken for an image's value.
    return image ? image->pixelAt(0, 0)[0] : -1;
}

// Counts instances across the whole process. The failed-screenshot test expects 0 here while the
// pasteboard still yields its picture, so what the pasteboard holds is not part of this count.
long liveImages() { return objc_liveInstanceCount(UIImage::class_()); }

// The lookups pass through a recorder that then runs the home screen's own.
std::map<SEL, IMP>& originalLookups()
{
    // Keyed by selector because both lookup methods share one replacement, which needs sel to find
    // the implementation it stands in for.
    static std::map<SEL, IMP> originals;
    return originals;
}

// Must keep the exact signature of the methods it replaces, since it is installed as their raw
// implementation. It records the selector and then passes the call on, so the lookup still gives
// its real result.
id recordLookup(id self, SEL sel, id identifier)
{
    record.lookups.push_back(sel_getName(sel));
    return reinterpret_cast<id (*)(id, SEL, id)>(originalLookups()[sel])(self, sel, identifier);
}

// Changes which parts of the home screen exist, then puts the recorder on whichever lookups are
// present. Tests change the offer through this helper rather than through setOffer() so that the
// recorder stays in place.
void offer(const springboard::Offer& what)
{
    springboard::setOffer(what);
    Class controller = SBApplicationController::class_();
    for (const char* name : { "applicationWithDisplayIdentifier:", "applicationWithBundleIdentifier:" }) {
        SEL sel = sel_registerName(name);
        Method m = class_getInstanceMethod(controller, sel);
        // The method is null when the offer withholds that lookup. Without the second check, a
        // repeated call would save the recorder as its own original, and the next lookup would
        // call itself without end.
        if (m && method_getImplementation(m) != imp_cast(&recordLookup))
            originalLookups()[sel] = method_setImplementation(m, imp_cast(&recordLookup));
    }
}

// The home screen, the doubles and the plug-in, set up once per process.
class TriggerEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        NSLogSetEcho_np(false);
        NSLogStartCapture_np();
        // Switched on before the plug-in loads, so the 0.4 s wait runs on virtual time from the
        // first trigger.
        loop().useVirtualClock();
        springboard::setUp({ .activateApplication = [](const std::string& id) { record.activated.push_back(id); } });
        springboard::setApplications({ { kNotes, "Notes" }, { kMaps, "Maps" }, { kPanel, "inkwisppanel" } });
        UISetScreenImageProvider_np(&makeScreenshot);
        // The URL is recorded before the hook runs, so a trigger fired from inside the hook comes
        // after its own open request in the record.
        UIApplication::setURLOpener_np([](NSURL* url) {
            record.opened.push_back(url->absoluteString()->str());
            if (record.duringOpen)
                record.duringOpen();
            return true;
        });
        // Only these three apps have their hide names observed. For another identifier, such as
        // those in the URL host cases, posted stays empty even though a name may have been sent.
        for (const std::string& app : { kNotes, kMaps, kPanel })
            observe(app + "inkwisphide");
        // Loading runs the class's load method, which registers the listener, so the doubles above
        // have to be in place first. RTLD_NOW resolves function symbols here, so a missing one
        // fails at this line with a reason from dlerror() instead of at a later call.
        plugin_ = dlopen(INKWISP_TRIGGER_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(plugin_, nullptr) << dlerror();
    }

private:
    // Never closed: the registered listener runs code from the plug-in, which has to stay mapped
    // until the process ends.
    void* plugin_ = nullptr;
};

class Trigger : public ::testing::Test {
protected:
    // Every test starts idle with no target: leftover delayed calls run out,
    // and a return notification forgets any target.
    void SetUp() override
    {
        // One second is longer than the 0.4 s wait, so a delayed call left by the previous test
        // comes due here and not in the middle of the next one.
        loop().advanceBy(1);
        post(kOpenOriginal);
        // Cleared only after the two steps above, because a leftover capture or the return may
        // itself add entries. The log is cleared last for the same reason: the return writes a
        // line. The list of installed apps is not reset here, so a test that changes it puts it
        // back.
        record = Record {};
        offer({});
        front(std::nullopt);
        NSLogClearCapture_np();
    }

    static void front(const std::optional<std::string>& app)
    {
        // A fatal assertion leaves only this helper, not the test that called it; the test runs on
        // with the failure recorded.
        ASSERT_TRUE(springboard::setFrontMostApplication(app));
    }
    // The delivery result is known at once, but the hide name reaches the record only when the
    // loop next runs.
    static LADelivery fire(LAEventKind kind = LAEventKind::Receive)
    {
        return LAActivator::sharedInstance()->fire_np(NSSTR(kListenerName), kind);
    }
    static void post(const char* name)
    {
        CFNotificationCenterPostNotification(CFNotificationCenterGetDarwinNotifyCenter(), NSSTR(name), nullptr,
                                             nullptr, false);
        // Delivers what is ready without moving the clock, so posting does not bring a delayed
        // call any closer.
        loop().drain();
    }
    static std::vector<std::string> logged() { return NSLogCapturedTexts_np(); }
    // Does no encoding, so it suits only ordinary identifiers. The URL host cases spell out their
    // URLs in full.
    static std::string panelURL(const std::string& host) { return "InkWisp://" + host + "/act.html"; }
};

// ---- the listener and its start-up ----

TEST_F(Trigger, LoadRegistersOneListenerWithExactlyItsOperations)
{
    Class cls = objc_getClass("inkwispstepa");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(class_getSuperclass(cls), NSObject::class_());
    EXPECT_EQ(objc_liveInstanceCount(cls), 1);
    id listener = LAActivator::sharedInstance()->listenerForName(NSSTR(kListenerName));
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(object_getClass(listener), cls);

    // class_copyMethodList gives only the methods that the class itself defines, so dealloc
    // appears because it is overridden and the rest of NSObject's methods do not. The set removes
    // any dependence on order.
    auto names = [](Class c) {
        unsigned int count = 0;
        Method* methods = class_copyMethodList(c, &count);
        std::set<std::string> result;
        for (unsigned int i = 0; i < count; i++)
            result.insert(sel_getName(method_getName(methods[i])));
        // The runtime allocates the list with malloc and leaves the caller to free it.
        free(methods);
        return result;
    };
    // An exact comparison: adding, renaming or removing a method of the class means changing this
    // set.
    EXPECT_EQ(names(cls), (std::set<std::string> { "stage1Path2", "allowToStart", "hideInkwisp", "tryToStop",
                                                   "activator:receiveEvent:", "activator:abortEvent:",
                                                   "activator:otherListenerDidHandleEvent:",
                                                   "activator:receiveDeactivateEvent:", "dealloc" }));
    // Class methods live on the metaclass, which is what object_getClass returns for a class.
    EXPECT_EQ(names(object_getClass(reinterpret_cast<id>(cls))), std::set<std::string> { "load" });
    // The listener answers none of the queries for its texts; the next test shows that they come
    // from the description file.
    for (SEL query : { la::titleQuerySelector(), la::descriptionQuerySelector(), la::groupQuerySelector() })
        EXPECT_FALSE(static_cast<NSObject*>(listener)->respondsToSelector(query)) << sel_getName(query);
}

TEST_F(Trigger, TheActionIsPresentedFromItsDescriptionFile)
{
    LAActivator* activator = LAActivator::sharedInstance();
    ASSERT_EQ(activator->loadListenerDescriptions_np(INKWISP_LISTENER_DESCRIPTIONS), 1);
    AutoreleaseScope scope;
    NSString* title = activator->localizedTitleForListenerName(NSSTR(kListenerName));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->str(), "InkWisp: draw on this screen");
    EXPECT_NE(activator->localizedDescriptionForListenerName(NSSTR(kListenerName)), nullptr);
}

// ---- the hide wait ----

TEST_F(Trigger, AnAcceptedTriggerPostsTheHideNameAndCapturesOnceAfterTheWait)
{
    front(kNotes);
    // Timers are compared with a count taken just before the trigger, so others already pending do
    // not matter.
    size_t timers = loop().pendingTimers();
    EXPECT_EQ(fire(), LADelivery::Handled);
    EXPECT_EQ(loop().pendingTimers(), timers + 1);
    loop().drain();
    EXPECT_EQ(record.posted, std::vector<std::string> { kNotes + "inkwisphide" });

    // The two steps stop at 0.39 s and 0.41 s, either side of the 0.4 s limit, so the result does
    // not hang on rounding at the limit itself.
    loop().advanceBy(0.39);
    EXPECT_EQ(record.screenshots, 0);
    EXPECT_TRUE(record.opened.empty());
    loop().advanceBy(0.02);
    EXPECT_EQ(record.screenshots, 1);
    EXPECT_EQ(record.opened, std::vector<std::string> { panelURL(kNotes) });
    EXPECT_EQ(objc_liveInstanceCount(NSURL::class_()), 0) << "the URL is released after the open request";

    loop().advanceBy(1);
    EXPECT_EQ(record.screenshots, 1);
    EXPECT_EQ(record.posted.size(), 1u);
    EXPECT_TRUE(logged().empty()) << "the capture writes no log line";
}

TEST_F(Trigger, DidHideEndsTheWaitAtOnceAndTheDelayedCallThenDoesNothing)
{
    front(kNotes);
    fire();
    loop().advanceBy(0.1);
    post(kDidHide);
    EXPECT_EQ(record.screenshots, 1);
    EXPECT_EQ(record.opened.size(), 1u);
    EXPECT_EQ(logged(), std::vector<std::string> { kHideSurfaceLine });

    // The clock goes from 0.1 s to 0.6 s, past the delayed call due at 0.4 s. That call was not
    // cancelled; it runs and finds the wait already over.
    loop().advanceBy(0.5);
    EXPECT_EQ(record.screenshots, 1);
    EXPECT_EQ(record.opened.size(), 1u);
}

TEST_F(Trigger, TwoTriggersInOneWaitPostTwiceScheduleTwiceAndCaptureOnce)
{
    front(kNotes);
    size_t timers = loop().pendingTimers();
    fire();
    loop().advanceBy(0.2);
    fire();
    EXPECT_EQ(loop().pendingTimers(), timers + 2);
    loop().drain();
    EXPECT_EQ(record.posted, (std::vector<std::string> { kNotes + "inkwisphide", kNotes + "inkwisphide" }));

    // The triggers come at 0 s and 0.2 s, so their calls are due at 0.4 s and 0.6 s. This step
    // reaches 0.39 s, the next 0.41 s and the last 0.91 s, so each call is seen separately.
    loop().advanceBy(0.19);
    EXPECT_EQ(record.screenshots, 0);
    loop().advanceBy(0.02);
    EXPECT_EQ(record.screenshots, 1) << "the first delayed call captures, 0.4 s after the first trigger";
    loop().advanceBy(0.5);
    EXPECT_EQ(record.screenshots, 1) << "the second delayed call finds nothing armed";
    EXPECT_EQ(record.opened.size(), 1u);
}

// A delayed call is not tied to the trigger that scheduled it: it ends whatever wait is armed when
// it comes due. Here the second trigger's own call is due at 0.7 s, but the clock reaches 0.41 s
// with the capture already made, and the later call then does nothing.
TEST_F(Trigger, ALeftoverDelayedCallEndsALaterWaitEarly)
{
    front(kNotes);
    fire();
    loop().advanceBy(0.1);
    post(kDidHide);
    ASSERT_EQ(record.screenshots, 1);

    loop().advanceBy(0.2);
    fire(); // armed at 0.3 s; the first trigger's delayed call is due at 0.4 s
    loop().advanceBy(0.11);
    EXPECT_EQ(record.screenshots, 2) << "the leftover call ended the second wait 0.1 s after its trigger";
    loop().advanceBy(1);
    EXPECT_EQ(record.screenshots, 2);
    EXPECT_EQ(record.opened.size(), 2u);
}

TEST_F(Trigger, DidHideWithNothingArmedOnlyLogs)
{
    front(kNotes);
    post(kDidHide);
    loop().advanceBy(1);
    EXPECT_EQ(logged(), std::vector<std::string> { kHideSurfaceLine });
    EXPECT_EQ(record.screenshots, 0);
    EXPECT_TRUE(record.opened.empty());
    EXPECT_TRUE(record.posted.empty());
}

// ---- the start gate and the event ----

// Returns whether the trigger was accepted: a hide name was posted or a
// delayed call scheduled.
bool triggerAccepted(LADelivery& delivery)
{
    // The count is taken and the earlier posts cleared before firing, so either sign of acceptance
    // can come only from this trigger or from what the drain delivers.
    size_t timers = loop().pendingTimers();
    record.posted.clear();
    delivery = LAActivator::sharedInstance()->fire_np(NSSTR(kListenerName));
    loop().drain();
    return loop().pendingTimers() != timers || !record.posted.empty();
}

// The return after a refused trigger shows what the gate recorded: the app
// brought forward, or nothing when the target is none.
enum class Front { App, Nothing, Nameless, NoSpringBoard };

struct GateCase {
    const char* title;
    Front front;
    std::string app; // for Front::App
    std::vector<std::string> activatedOnReturn;
};

// GoogleTest finds this function by its argument type and prints the title in failure messages
// instead of the raw bytes.
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.title; }

// Each case starts with Notes as the target, so the last column tells three outcomes apart: Notes
// means the refusal recorded nothing, an empty list means it cleared the target, and the panel
// means it recorded the app in front although it refused.
const GateCase kGates[] = {
    { "NoAppInFrontKeepsTheTarget", Front::Nothing, "", { kNotes } },
    { "NoSpringBoardObjectKeepsTheTarget", Front::NoSpringBoard, "", { kNotes } },
    { "AnAppWithoutIdentifierClearsTheTarget", Front::Nameless, "", {} },
    { "ThePanelInFrontBecomesTheTarget", Front::App, kPanel, { kPanel } },
};

class Gate : public Trigger, public ::testing::WithParamInterface<GateCase> { };

TEST_P(Gate, RefusesMarksHandledAndRecordsAsStated)
{
    const GateCase& c = GetParam();
    // An earlier accepted trigger on Notes, captured: the target is Notes.
    front(kNotes);
    fire();
    // Lets the capture finish, so the gate is idle again and the refusal below comes from the
    // front app alone. A capture does not clear the target.
    loop().advanceBy(0.5);
    ASSERT_EQ(record.screenshots, 1);
    // Emptied so that the later check sees only what the refused trigger might open.
    record.opened.clear();

    AutoreleaseScope scope;
    switch (c.front) {
    case Front::App:
        front(c.app);
        break;
    case Front::Nothing:
        front(std::nullopt);
        break;
    case Front::Nameless:
        springboard::setFrontMostApplicationObject(springboard::makeApplication(std::nullopt, "Nameless"));
        break;
    case Front::NoSpringBoard:
        offer({ .springBoard = false });
        break;
    }
    LADelivery delivery;
    EXPECT_FALSE(triggerAccepted(delivery));
    EXPECT_EQ(delivery, LADelivery::Handled);
    loop().advanceBy(1);
    EXPECT_EQ(record.screenshots, 1);
    EXPECT_TRUE(record.opened.empty());

    // Restores the full home screen so that the return can bring the target forward. Otherwise the
    // case without a SpringBoard object could not show which target was kept.
    offer({});
    post(kOpenOriginal);
    EXPECT_EQ(record.activated, c.activatedOnReturn);
    // Neither the earlier capture nor the refusal logs anything, so the return's own line stands
    // alone.
    EXPECT_EQ(logged(), std::vector<std::string> { kOpenOriginalLine });
}

INSTANTIATE_TEST_SUITE_P(Refusals, Gate, ::testing::ValuesIn(kGates),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(Trigger, ATriggerDuringACaptureIsRefusedWithoutRecording)
{
    front(kNotes);
    // Both starting values are ones the checks below reject, so the test fails if the hook never
    // runs.
    LADelivery nested = LADelivery::NoListener;
    bool nestedScheduled = true;
    record.duringOpen = [&] {
        record.duringOpen = nullptr;
        front(kMaps);
        size_t timers = loop().pendingTimers();
        nested = fire();
        nestedScheduled = loop().pendingTimers() != timers;
    };
    fire();
    loop().advanceBy(0.5);
    ASSERT_EQ(record.opened.size(), 1u);
    EXPECT_EQ(nested, LADelivery::Handled);
    EXPECT_FALSE(nestedScheduled);
    EXPECT_EQ(record.posted, std::vector<std::string> { kNotes + "inkwisphide" });

    post(kOpenOriginal);
    // Differs from the refusal with the panel in front, which does change the target: a capture in
    // progress is checked before the front app is recorded.
    EXPECT_EQ(record.activated, std::vector<std::string> { kNotes }) << "the gate returned before recording Maps";
}

TEST_F(Trigger, OnlyAReceivedEventIsMarkedAndTheOthersChangeNothing)
{
    front(kNotes);
    EXPECT_EQ(fire(LAEventKind::Receive), LADelivery::Handled);
    // Sent while the wait is armed, so the capture that follows shows that none of them ended or
    // cancelled it.
    for (LAEventKind kind : { LAEventKind::Abort, LAEventKind::OtherListenerHandled, LAEventKind::Deactivate })
        EXPECT_EQ(fire(kind), LADelivery::Unhandled);
    loop().advanceBy(0.5);
    EXPECT_EQ(record.screenshots, 1) << "the wait was not disarmed";
    EXPECT_EQ(record.posted.size(), 1u);

    front(std::nullopt);
    EXPECT_EQ(fire(LAEventKind::Receive), LADelivery::Handled) << "a refused trigger is marked too";
}

TEST_F(Trigger, ANilEventIsJudgedLikeAnyOtherAndNothingIsMarked)
{
    front(kNotes);
    // Sends the event directly because it has to be null. The trigger still posts and captures,
    // but there is no event to mark, so the result is Unhandled.
    EXPECT_EQ(LAActivator::sharedInstance()->sendEvent_np(LAEventKind::Receive, NSSTR(kListenerName), nullptr),
              LADelivery::Unhandled);
    loop().advanceBy(0.5);
    EXPECT_EQ(record.posted, std::vector<std::string> { kNotes + "inkwisphide" });
    EXPECT_EQ(record.screenshots, 1);
}

// ---- the capture ----

TEST_F(Trigger, TheScreenshotGoesOnThePasteboardAndAFailedOneLeavesItThere)
{
    front(kNotes);
    fire();
    loop().advanceBy(0.5);
    ASSERT_EQ(record.screenshots, 1);
    EXPECT_EQ(pasteboardRed(), 1);

    record.screenFails = true;
    fire();
    loop().advanceBy(0.5);
    EXPECT_EQ(pasteboardRed(), 1) << "the pasteboard keeps its earlier image";
    // The panel is opened a second time even though there is no new image: a failed screenshot
    // does not stop the rest of the capture.
    EXPECT_EQ(record.opened, (std::vector<std::string> { panelURL(kNotes), panelURL(kNotes) }));
    EXPECT_EQ(liveImages(), 0) << "the previous screenshot was released and none replaced it";
}

TEST_F(Trigger, ExactlyOneScreenshotIsAliveAfterManyCaptures)
{
    front(kNotes);
    for (int i = 1; i <= 5; i++) {
        fire();
        loop().advanceBy(0.5);
        // The same number serves as count and red value, so the final pasteboard check proves that
        // the fifth image replaced the earlier ones.
        ASSERT_EQ(record.screenshots, i);
        EXPECT_EQ(liveImages(), 1) << "after capture " << i;
    }
    EXPECT_EQ(pasteboardRed(), 5);
}

TEST_F(Trigger, TheURLNamesTheTargetAtCaptureTime)
{
    front(kNotes);
    fire();
    loop().advanceBy(0.2);
    front(kPanel);
    fire(); // refused, but the target is now the panel
    // The clock reaches 0.5 s, so the first trigger's call at 0.4 s makes the capture. The host is
    // read at that moment, which is why it names the panel and not Notes.
    loop().advanceBy(0.3);
    EXPECT_EQ(record.opened, std::vector<std::string> { panelURL(kPanel) });
}

TEST_F(Trigger, ACaptureWithNoTargetFillsThePasteboardButOpensNoPanel)
{
    front(kNotes);
    fire();
    loop().advanceBy(0.1);
    // The return clears the target but leaves the wait armed, so the delayed call still captures
    // at 0.4 s. With no identifier there is no host to build a URL from.
    post(kOpenOriginal); // forgets the target during the wait
    record.activated.clear();
    loop().advanceBy(0.5);
    EXPECT_EQ(record.screenshots, 1);
    EXPECT_EQ(pasteboardRed(), 1);
    EXPECT_TRUE(record.opened.empty());
}

// An identifier becomes the URL host exactly when it is ordinary, and
// percent-encoded when a byte of it could change what the URL means.
struct HostCase {
    std::string identifier;
    std::string url;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.identifier; }

class URLHost : public Trigger, public ::testing::WithParamInterface<HostCase> { };

TEST_P(URLHost, TheHostCannotChangeWhatTheURLMeans)
{
    const HostCase& c = GetParam();
    // The odd identifier has to belong to an installed app before that app can be put in front.
    springboard::setApplications({ { c.identifier, "Odd" } });
    front(c.identifier);
    fire();
    loop().advanceBy(0.5);
    ASSERT_EQ(record.opened, std::vector<std::string> { c.url });

    AutoreleaseScope scope;
    // Parses the URL back: the decoded host must equal the whole identifier and the path must be
    // unchanged, so no byte has leaked into another part of the URL.
    NSURL* parsed = NSURL::URLWithString(NSString::stringWithStdString(c.url));
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->host()->str(), c.identifier);
    EXPECT_EQ(parsed->path()->str(), "/act.html");
    // The list of apps is shared by the whole process and SetUp does not reset it, so later tests
    // rely on this.
    springboard::setApplications({ { kNotes, "Notes" }, { kMaps, "Maps" }, { kPanel, "inkwisppanel" } });
}

// Letters, digits, dots and hyphens pass unchanged. Left as they are, the slash, question mark and
// hash in the third case would start a path, a query and a fragment; the at sign and colon in the
// fourth would mark user details and a port; and a bare percent sign would read as the start of an
// escape.
INSTANTIATE_TEST_SUITE_P(Identifiers, URLHost,
                         ::testing::Values(HostCase { "abc", "InkWisp://abc/act.html" },
                                           HostCase { "com.example-app.X9", "InkWisp://com.example-app.X9/act.html" },
                                           HostCase { "evil.com/x?y#z", "InkWisp://evil.com%2Fx%3Fy%23z/act.html" },
                                           HostCase { "user@host:80", "InkWisp://user%40host%3A80/act.html" },
                                           HostCase { "two words\x01", "InkWisp://two%20words%01/act.html" },
                                           HostCase { "100%", "InkWisp://100%25/act.html" }));

// ---- the return ----

struct ReturnCase {
    const char* title;
    springboard::Offer offer;
    // Selector names in the order sent, so a case also shows which lookup was preferred and that
    // the other was not tried.
    std::vector<std::string> lookups;
    std::vector<std::string> activated;
    std::vector<std::string> log;
};

void PrintTo(const ReturnCase& c, std::ostream* os) { *os << c.title; }

// Fields an offer does not name keep their defaults. The error line is expected only when no
// lookup can be sent. Without a UI controller the lookup does take place, but nothing comes
// forward and no error is logged.
const ReturnCase kReturns[] = {
    { "BothLookupsUseTheDisplayIdentifierOne", {}, { "applicationWithDisplayIdentifier:" }, { kNotes },
      { kOpenOriginalLine } },
    { "OnlyTheBundleIdentifierLookup", { .displayIdentifierLookup = false }, { "applicationWithBundleIdentifier:" },
      { kNotes }, { kOpenOriginalLine } },
    { "NeitherLookup", { .displayIdentifierLookup = false, .bundleIdentifierLookup = false }, {}, {},
      { kOpenOriginalLine, kLookupErrorLine } },
    { "NoApplicationController", { .applicationController = false }, {}, {},
      { kOpenOriginalLine, kLookupErrorLine } },
    { "NoUIController", { .uiController = false }, { "applicationWithDisplayIdentifier:" }, {},
      { kOpenOriginalLine } },
};

class Return : public Trigger, public ::testing::WithParamInterface<ReturnCase> { };

TEST_P(Return, BringsTheTargetForwardWithTheOfferedLookupThenForgetsIt)
{
    const ReturnCase& c = GetParam();
    front(kNotes);
    fire();
    loop().advanceBy(0.5);
    // Another app is put in front so that the later check on the front app shows a real change
    // back to Notes.
    front(kMaps);
    // Applied only after the capture, so the trigger itself runs against a full home screen and
    // the reduced offer affects the return alone.
    offer(c.offer);
    NSLogClearCapture_np();

    post(kOpenOriginal);
    EXPECT_EQ(record.lookups, c.lookups);
    EXPECT_EQ(record.activated, c.activated);
    EXPECT_EQ(logged(), c.log);
    if (!c.activated.empty()) {
        EXPECT_EQ(springboard::frontMostBundleIdentifier(), c.activated.back());
    }

    // The target is gone whatever came of it: a second return only logs.
    offer({});
    // With the full offer back, an empty list of lookups can only mean that the target is gone,
    // not that the means to look it up are missing.
    record = Record {};
    NSLogClearCapture_np();
    post(kOpenOriginal);
    EXPECT_TRUE(record.lookups.empty());
    EXPECT_TRUE(record.activated.empty());
    EXPECT_EQ(logged(), std::vector<std::string> { kOpenOriginalLine });
}

INSTANTIATE_TEST_SUITE_P(Offers, Return, ::testing::ValuesIn(kReturns),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(Trigger, AReturnForAnAppNoLongerInstalledFindsNothingAndForgetsIt)
{
    // The app has to be installed while it is put in front and recorded as the target. The second
    // call takes it away before the return.
    springboard::setApplications({ { kNotes, "Notes" }, { "com.example.gone", "Gone" } });
    front("com.example.gone");
    fire();
    loop().advanceBy(0.5);
    springboard::setApplications({ { kNotes, "Notes" }, { kMaps, "Maps" }, { kPanel, "inkwisppanel" } });
    front(kNotes);
    NSLogClearCapture_np();

    post(kOpenOriginal);
    EXPECT_EQ(record.lookups, std::vector<std::string> { "applicationWithDisplayIdentifier:" });
    EXPECT_TRUE(record.activated.empty());
    // A lookup that was sent but found no app logs no error, unlike a return with no lookup to
    // send.
    EXPECT_EQ(logged(), std::vector<std::string> { kOpenOriginalLine });
    // Cleared so that a lookup seen after the second return could only come from a target that had
    // not been forgotten.
    record.lookups.clear();
    post(kOpenOriginal);
    EXPECT_TRUE(record.lookups.empty());
}

TEST_F(Trigger, AReturnBeforeAnyTriggerOnlyLogs)
{
    post(kOpenOriginal);
    EXPECT_EQ(logged(), std::vector<std::string> { kOpenOriginalLine });
    EXPECT_TRUE(record.lookups.empty());
    EXPECT_TRUE(record.activated.empty());
}

TEST_F(Trigger, HideWithNoRecordedTargetPostsNothing)
{
    // SetUp's return has forgotten any target; the name is then nil.
    id listener = LAActivator::sharedInstance()->listenerForName(NSSTR(kListenerName));
    ASSERT_NE(listener, nullptr);
    // Calls the method directly, past the start gate, which would otherwise record a target before
    // hiding.
    objc_send<void>(listener, "hideInkwisp"_sel);
    loop().drain();
    EXPECT_TRUE(record.posted.empty());
}

} // namespace

// GoogleTest takes ownership of the environment, so it is created with new and not deleted here.
// Its SetUp runs inside RUN_ALL_TESTS, so the plug-in is loaded there, before the first test.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new TriggerEnvironment);
    return RUN_ALL_TESTS();
}
