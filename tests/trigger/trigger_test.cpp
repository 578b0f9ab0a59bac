// The trigger plug-in end to end, in a test process set up as the home
// screen (SpringBoardProcess.h). The front app, the screen and URL opening are test
// doubles; the run loop's clock is virtual, so the 0.4 s wait is driven,
// never slept. Each test runs in a process of its own, so each starts with
// the plug-in just loaded: idle, with no target.
#include "SpringBoardProcess.h"

#include <gtest/gtest.h>

#include <Activator/Activator.h>
#include <Activator/ActivatorHost_np.h>
#include <CoreFoundation/CFRunLoop_np.h>
#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Foundation.h>
#include <SpringBoard/SpringBoardHost_np.h>
#include <UIKit/UIImage.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace triggertest;

namespace {

// Counts the UIImage objects alive in the whole process, so a screenshot that was kept too long
// shows up here.
long liveImages() { return objc_liveInstanceCount(UIImage::class_()); }

class Trigger : public ::testing::Test {
protected:
    // A failed assertion here returns from this helper only; the test that called it is marked as
    // failed but runs on.
    static void front(const std::optional<std::string>& app) { ASSERT_TRUE(springboard::setFrontMostApplication(app)); }
    // Gives the log lines captured so far; a test that wants only later ones calls
    // NSLogClearCapture_np first.
    static std::vector<std::string> logged() { return NSLogCapturedTexts_np(); }
};

// ---- the listener and its start-up ----

TEST_F(Trigger, LoadRegistersOneListenerWithExactlyItsOperations)
{
    inHomeScreen([] {
        Class cls = objc_getClass("inkwispstepa");
        ASSERT_NE(cls, nullptr);
        EXPECT_EQ(class_getSuperclass(cls), NSObject::class_());
        // Loading the plug-in has already made the one instance, before any event arrives.
        EXPECT_EQ(objc_liveInstanceCount(cls), 1);
        id listener = LAActivator::sharedInstance()->listenerForName(NSSTR(kListenerName));
        ASSERT_NE(listener, nullptr);
        EXPECT_EQ(object_getClass(listener), cls);

        // Collects the methods that a class defines itself. Inherited ones are not in the
        // runtime's list, so an exact comparison catches an added method as well as a missing one.
        auto names = [](Class c) {
            unsigned int count = 0;
            Method* methods = class_copyMethodList(c, &count);
            std::set<std::string> result;
            for (unsigned int i = 0; i < count; i++)
                result.insert(sel_getName(method_getName(methods[i])));
            // The runtime returns a copy of the list that the caller must free.
            free(methods);
            return result;
        };
        EXPECT_EQ(names(cls),
                  (std::set<std::string> {
                      "stage1Path2", "allowToStart", "hideInkwisp", "tryToStop",
                      "activator:receiveEvent:", "activator:abortEvent:", "activator:otherListenerDidHandleEvent:",
                      "activator:receiveDeactivateEvent:", "dealloc" }));
        // The class of a class object is its metaclass, whose methods are the class methods.
        EXPECT_EQ(names(object_getClass(reinterpret_cast<id>(cls))), std::set<std::string> { "load" });
        for (SEL query : { la::titleQuerySelector(), la::descriptionQuerySelector(), la::groupQuerySelector() })
            EXPECT_FALSE(static_cast<NSObject*>(listener)->respondsToSelector(query)) << sel_getName(query);
    });
}

TEST_F(Trigger, TheActionIsPresentedFromItsDescriptionFile)
{
    inHomeScreen([] {
        LAActivator* activator = LAActivator::sharedInstance();
        // The result is the number of descriptions read; the title and description below come from
        // that file, since the listener answers neither query.
        ASSERT_EQ(LAActivatorReadListenerDescriptions_np(INKWISP_LISTENER_DESCRIPTIONS), 1);
        AutoreleaseScope scope;
        NSString* title = activator->localizedTitleForListenerName(NSSTR(kListenerName));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->str(), "InkWisp: draw on this screen");
        EXPECT_NE(activator->localizedDescriptionForListenerName(NSSTR(kListenerName)), nullptr);
    });
}

// ---- the hide wait ----

TEST_F(Trigger, AnAcceptedTriggerPostsTheHideNameAndCapturesOnceAfterTheWait)
{
    inHomeScreen([] {
        front(kNotes);
        // Timers are compared with a count taken beforehand, so those already in the loop do not
        // matter.
        size_t timers = loop().pendingTimers();
        EXPECT_EQ(fire(), LADelivery::Handled);
        EXPECT_EQ(loop().pendingTimers(), timers + 1);
        // The hide notification is recorded once the loop has run; draining serves what is due and
        // leaves the virtual clock where it is.
        loop().drain();
        EXPECT_EQ(record.posted, std::vector<std::string> { kNotes + "inkwisphide" });

        // The two steps bracket the wait: nothing has happened at 0.39 s, and at 0.41 s the call
        // due at 0.4 s has run.
        loop().advanceBy(0.39);
        EXPECT_EQ(record.screenshots, 0);
        EXPECT_TRUE(record.opened.empty());
        loop().advanceBy(0.02);
        EXPECT_EQ(record.screenshots, 1);
        EXPECT_EQ(record.opened, std::vector<std::string> { panelURL(kNotes) });
        EXPECT_EQ(objc_liveInstanceCount(NSURL::class_()), 0) << "the URL is released after the open request";

        // One more second shows that the capture does not repeat.
        loop().advanceBy(1);
        EXPECT_EQ(record.screenshots, 1);
        EXPECT_EQ(record.posted.size(), 1u);
        EXPECT_TRUE(logged().empty()) << "the capture writes no log line";
    });
}

TEST_F(Trigger, DidHideEndsTheWaitAtOnceAndTheDelayedCallThenDoesNothing)
{
    inHomeScreen([] {
        front(kNotes);
        fire();
        // At 0.1 s the delayed call is not yet due, so the capture that follows can only come from
        // the notification.
        loop().advanceBy(0.1);
        post(kDidHide);
        EXPECT_EQ(record.screenshots, 1);
        EXPECT_EQ(record.opened.size(), 1u);
        EXPECT_EQ(logged(), std::vector<std::string> { kHideSurfaceLine });

        // The clock passes 0.4 s here, so the delayed call runs, finds the wait over and captures
        // nothing.
        loop().advanceBy(0.5);
        EXPECT_EQ(record.screenshots, 1);
        EXPECT_EQ(record.opened.size(), 1u);
    });
}

// While SpringBoard's loop tracks a touch, as it does while a finger is
// down, the delayed call waits in the default mode: the capture comes only
// when tracking ends. The did-hide notification is served in every mode.
TEST_F(Trigger, AFireDuringTrackingCapturesOnlyAfterTrackingEnds)
{
    inHomeScreen([] {
        front(kNotes);
        loop().pushMode(cf::RunLoopMode::Tracking);
        fire();
        // Two seconds is well past the 0.4 s, yet the overdue call stays pending while the loop is
        // in tracking mode. The hide name is posted all the same.
        loop().advanceBy(2);
        EXPECT_EQ(record.posted, std::vector<std::string> { kNotes + "inkwisphide" });
        EXPECT_EQ(record.screenshots, 0);
        EXPECT_TRUE(record.opened.empty());

        loop().popMode();
        // The clock need not move: the call has been due since 0.4 s and runs as soon as the
        // default mode is back.
        loop().drain();
        EXPECT_EQ(record.screenshots, 1);
        EXPECT_EQ(record.opened, std::vector<std::string> { panelURL(kNotes) });
    });
}

TEST_F(Trigger, ADidHideDuringTrackingStillEndsTheWaitAtOnce)
{
    inHomeScreen([] {
        front(kNotes);
        loop().pushMode(cf::RunLoopMode::Tracking);
        fire();
        // Stopping at 0.1 s leaves the delayed call undue, so its mode plays no part in this
        // capture.
        loop().advanceBy(0.1);
        post(kDidHide);
        EXPECT_EQ(record.screenshots, 1);
        EXPECT_EQ(record.opened, std::vector<std::string> { panelURL(kNotes) });

        // The delayed call, served after tracking, finds the wait over.
        loop().popMode();
        loop().advanceBy(1);
        EXPECT_EQ(record.screenshots, 1);
        EXPECT_EQ(record.opened.size(), 1u);
    });
}

TEST_F(Trigger, TwoTriggersInOneWaitPostTwiceScheduleTwiceAndCaptureOnce)
{
    inHomeScreen([] {
        front(kNotes);
        size_t timers = loop().pendingTimers();
        fire();
        loop().advanceBy(0.2);
        fire();
        // A second trigger neither cancels nor moves the first delayed call; it adds another.
        EXPECT_EQ(loop().pendingTimers(), timers + 2);
        loop().drain();
        EXPECT_EQ(record.posted, (std::vector<std::string> { kNotes + "inkwisphide", kNotes + "inkwisphide" }));

        // This reaches 0.39 s and the next step 0.41 s, past the first call. The second call is
        // due at 0.6 s, within the 0.5 s step that follows.
        loop().advanceBy(0.19);
        EXPECT_EQ(record.screenshots, 0);
        loop().advanceBy(0.02);
        EXPECT_EQ(record.screenshots, 1) << "the first delayed call captures, 0.4 s after the first trigger";
        loop().advanceBy(0.5);
        EXPECT_EQ(record.screenshots, 1) << "the second delayed call finds nothing armed";
        EXPECT_EQ(record.opened.size(), 1u);
    });
}

TEST_F(Trigger, ALeftoverDelayedCallEndsALaterWaitEarly)
{
    inHomeScreen([] {
        front(kNotes);
        fire();
        loop().advanceBy(0.1);
        post(kDidHide);
        ASSERT_EQ(record.screenshots, 1);

        loop().advanceBy(0.2);
        fire(); // armed at 0.3 s; the first trigger's delayed call is due at 0.4 s
        // The clock stands at 0.41 s. The second trigger's own call is due only at 0.7 s, so a
        // capture now must come from the first trigger's call.
        loop().advanceBy(0.11);
        EXPECT_EQ(record.screenshots, 2) << "the leftover call ended the second wait 0.1 s after its trigger";
        // The second call also runs in this second. The leftover call has already ended its wait,
        // so it adds no capture.
        loop().advanceBy(1);
        EXPECT_EQ(record.screenshots, 2);
        EXPECT_EQ(record.opened.size(), 2u);
    });
}

TEST_F(Trigger, DidHideWithNothingArmedOnlyLogs)
{
    inHomeScreen([] {
        front(kNotes);
        // The log line is written whether or not a wait is armed; only the capture depends on the
        // wait.
        post(kDidHide);
        loop().advanceBy(1);
        EXPECT_EQ(logged(), std::vector<std::string> { kHideSurfaceLine });
        EXPECT_EQ(record.screenshots, 0);
        EXPECT_TRUE(record.opened.empty());
        EXPECT_TRUE(record.posted.empty());
    });
}

// ---- the start gate and the event ----

// Returns whether the trigger was accepted: a hide name was posted or a
// delayed call scheduled.
bool triggerAccepted(LADelivery& delivery)
{
    // The count must be taken before the event is sent. Draining does not move the clock, so a new
    // 0.4 s call is still pending when the counts are compared.
    size_t timers = loop().pendingTimers();
    // Names posted by earlier triggers would make a refused one look accepted.
    record.posted.clear();
    delivery = LAActivatorFireEvent_np(NSSTR(kListenerName));
    loop().drain();
    return loop().pendingTimers() != timers || !record.posted.empty();
}

// The return after a refused trigger shows what the gate recorded: the app
// brought forward, or nothing when the target is none.
enum class Front { App, Nothing, Nameless, NoSpringBoard };

// One reason for the gate to refuse, with the target expected to remain afterwards.
struct GateCase {
    // Also used as the test's name, so it may hold only letters, digits and underscores.
    const char* title;
    Front front;
    std::string app; // for Front::App
    // What a return brings forward after the refusal, which is how the test reads the target from
    // outside. An empty list means that no target is left.
    std::vector<std::string> activatedOnReturn;
};

// GoogleTest finds this by argument type and prints the title in place of the raw bytes of the
// struct.
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.title; }

// A refusal can still change the target. With no front application or no SpringBoard object, Notes
// stays. An application without an identifier replaces it with none, and the panel replaces it
// with itself.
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
    inHomeScreen([&] {
        // An earlier accepted trigger on Notes, captured: the target is Notes.
        front(kNotes);
        fire();
        loop().advanceBy(0.5);
        ASSERT_EQ(record.screenshots, 1);
        // Emptied so that the check after the refused trigger sees only what that trigger opened.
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
        // The count is still 1 from the accepted trigger, so the refused one led to no capture.
        EXPECT_EQ(record.screenshots, 1);
        EXPECT_TRUE(record.opened.empty());

        // Everything is offered again, since the case without a SpringBoard object has narrowed it
        // and the return should run under full conditions.
        offer({});
        post(kOpenOriginal);
        EXPECT_EQ(record.activated, c.activatedOnReturn);
        // The only line is from the return, so the refused trigger wrote none.
        EXPECT_EQ(logged(), std::vector<std::string> { kOpenOriginalLine });
    });
}

INSTANTIATE_TEST_SUITE_P(Refusals, Gate, ::testing::ValuesIn(kGates),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(Trigger, ATriggerDuringACaptureIsRefusedWithoutRecording)
{
    inHomeScreen([] {
        front(kNotes);
        // Both variables start with the value that fails, so the test cannot pass if the nested
        // trigger never runs.
        LADelivery nested = LADelivery::NoListener;
        bool nestedScheduled = true;
        // The URL-opening double calls this, so the nested trigger arrives while the first capture
        // is still under way.
        record.duringOpen = [&] {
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
        // Only the first trigger posted a hide name; the nested one posted none for Maps.
        EXPECT_EQ(record.posted, std::vector<std::string> { kNotes + "inkwisphide" });

        // Maps is in front by now, so bringing Notes forward shows that the nested trigger left
        // the target alone.
        post(kOpenOriginal);
        EXPECT_EQ(record.activated, std::vector<std::string> { kNotes }) << "the gate returned before recording Maps";
    });
}

TEST_F(Trigger, OnlyAReceivedEventIsMarkedAndTheOthersChangeNothing)
{
    inHomeScreen([] {
        front(kNotes);
        EXPECT_EQ(fire(LAEventKind::Receive), LADelivery::Handled);
        for (LAEventKind kind : { LAEventKind::Abort, LAEventKind::OtherListenerHandled, LAEventKind::Deactivate })
            EXPECT_EQ(fire(kind), LADelivery::Unhandled);
        // The three other events came during the wait, and the capture still happens on time.
        loop().advanceBy(0.5);
        EXPECT_EQ(record.screenshots, 1) << "the wait was not disarmed";
        EXPECT_EQ(record.posted.size(), 1u);

        // With no application in front the gate refuses, so this mark does not depend on
        // acceptance.
        front(std::nullopt);
        EXPECT_EQ(fire(LAEventKind::Receive), LADelivery::Handled) << "a refused trigger is marked too";
    });
}

TEST_F(Trigger, ANilEventIsJudgedLikeAnyOtherAndNothingIsMarked)
{
    inHomeScreen([] {
        front(kNotes);
        // The mark is carried by the event, so without one the answer is Unhandled, though the
        // trigger itself is accepted and runs to its capture.
        EXPECT_EQ(LAActivatorSendEvent_np(LAEventKind::Receive, NSSTR(kListenerName), nullptr), LADelivery::Unhandled);
        loop().advanceBy(0.5);
        EXPECT_EQ(record.posted, std::vector<std::string> { kNotes + "inkwisphide" });
        EXPECT_EQ(record.screenshots, 1);
    });
}

// ---- the capture ----

TEST_F(Trigger, TheScreenshotGoesOnThePasteboardAndAFailedOneLeavesItThere)
{
    inHomeScreen([] {
        front(kNotes);
        fire();
        loop().advanceBy(0.5);
        ASSERT_EQ(record.screenshots, 1);
        // The screen double gives its first image red 1, its second red 2 and so on, so the number
        // tells which screenshot is on the pasteboard.
        EXPECT_EQ(pasteboardRed(), 1);

        // From here the screen double gives no image. The capture goes on without one: it leaves
        // the pasteboard alone and still opens the panel.
        record.screenFails = true;
        fire();
        loop().advanceBy(0.5);
        EXPECT_EQ(pasteboardRed(), 1) << "the pasteboard keeps its earlier image";
        EXPECT_EQ(record.opened, (std::vector<std::string> { panelURL(kNotes), panelURL(kNotes) }));
        EXPECT_EQ(liveImages(), 0) << "the previous screenshot was released and none replaced it";
    });
}

TEST_F(Trigger, ExactlyOneScreenshotIsAliveAfterManyCaptures)
{
    inHomeScreen([] {
        front(kNotes);
        for (int i = 1; i <= 5; i++) {
            fire();
            loop().advanceBy(0.5);
            ASSERT_EQ(record.screenshots, i);
            // The plug-in holds on to its latest screenshot and lets the one before go. A missing
            // release would make this count grow with each round.
            EXPECT_EQ(liveImages(), 1) << "after capture " << i;
        }
        EXPECT_EQ(pasteboardRed(), 5);
    });
}

TEST_F(Trigger, TheURLNamesTheTargetAtCaptureTime)
{
    inHomeScreen([] {
        front(kNotes);
        fire();
        // The first trigger's call is due at 0.4 s. At 0.2 s the panel comes to the front and its
        // refused trigger changes the target, and the capture then builds the URL from that new
        // target.
        loop().advanceBy(0.2);
        front(kPanel);
        fire(); // refused, but the target is now the panel
        loop().advanceBy(0.3);
        EXPECT_EQ(record.opened, std::vector<std::string> { panelURL(kPanel) });
    });
}

TEST_F(Trigger, ACaptureWithNoTargetFillsThePasteboardButOpensNoPanel)
{
    inHomeScreen([] {
        front(kNotes);
        fire();
        loop().advanceBy(0.1);
        // The return takes the target away but does not end the wait, so the delayed call still
        // captures at 0.4 s.
        post(kOpenOriginal); // forgets the target during the wait
        record.activated.clear();
        loop().advanceBy(0.5);
        EXPECT_EQ(record.screenshots, 1);
        EXPECT_EQ(pasteboardRed(), 1);
        // Without a target there is no host for the URL, so no open request is made.
        EXPECT_TRUE(record.opened.empty());
    });
}

// An identifier becomes the URL host exactly when it is ordinary, and
// percent-encoded when a byte of it could change what the URL means.
struct HostCase {
    // The text exactly as the application reports it, which the host must decode back to.
    std::string identifier;
    // The whole URL expected, with the encoded host in its place.
    std::string url;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.identifier; }

class URLHost : public Trigger, public ::testing::WithParamInterface<HostCase> { };

TEST_P(URLHost, TheHostCannotChangeWhatTheURLMeans)
{
    const HostCase& c = GetParam();
    inHomeScreen([&] {
        // The odd identifier must be installed first, because setFrontMostApplication refuses an
        // unknown one.
        springboard::setApplications({ { c.identifier, "Odd" } });
        front(c.identifier);
        fire();
        loop().advanceBy(0.5);
        ASSERT_EQ(record.opened, std::vector<std::string> { c.url });

        AutoreleaseScope scope;
        // Reading the URL back proves the encoding: an unencoded slash, question mark or hash
        // would end the host early and shift the path.
        NSURL* parsed = NSURL::URLWithString(NSString::stringWithStdString(c.url));
        ASSERT_NE(parsed, nullptr);
        EXPECT_EQ(parsed->host()->str(), c.identifier);
        EXPECT_EQ(parsed->path()->str(), "/act.html");
    });
}

// Letters, digits, dots and hyphens pass unchanged. In evil.com/x?y#z the slash, question mark and
// hash become %2F, %3F and %23, so the whole text stays in the host. The percent sign is encoded
// too, as 100%25, or decoding would not give 100% back.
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
    // What the process offers at the time of the return; the trigger before it runs with
    // everything offered.
    springboard::Offer offer;
    // The lookup selectors expected, in order. When both are offered only the display identifier
    // one is used.
    std::vector<std::string> lookups;
    std::vector<std::string> activated;
    // An error line is expected only when no lookup can be made. A missing or unable UI controller
    // is passed over without one.
    std::vector<std::string> log;
};

void PrintTo(const ReturnCase& c, std::ostream* os) { *os << c.title; }

const ReturnCase kReturns[] = {
    { "BothLookupsUseTheDisplayIdentifierOne",
      {},
      { "applicationWithDisplayIdentifier:" },
      { kNotes },
      { kOpenOriginalLine } },
    { "OnlyTheBundleIdentifierLookup",
      { .displayIdentifierLookup = false },
      { "applicationWithBundleIdentifier:" },
      { kNotes },
      { kOpenOriginalLine } },
    { "NeitherLookup",
      { .displayIdentifierLookup = false, .bundleIdentifierLookup = false },
      {},
      {},
      { kOpenOriginalLine, kLookupErrorLine } },
    { "NoApplicationController", { .applicationController = false }, {}, {}, { kOpenOriginalLine, kLookupErrorLine } },
    { "NoUIController", { .uiController = false }, { "applicationWithDisplayIdentifier:" }, {}, { kOpenOriginalLine } },
    // Sent unasked, the message would abort this process as it would raise in SpringBoard.
    { "AUIControllerThatCannotActivate",
      { .activation = false },
      { "applicationWithDisplayIdentifier:" },
      {},
      { kOpenOriginalLine } },
};

class Return : public Trigger, public ::testing::WithParamInterface<ReturnCase> { };

TEST_P(Return, BringsTheTargetForwardWithTheOfferedLookupThenForgetsIt)
{
    const ReturnCase& c = GetParam();
    inHomeScreen([&] {
        front(kNotes);
        fire();
        loop().advanceBy(0.5);
        // Maps is put in front so that bringing Notes forward is a visible change.
        front(kMaps);
        offer(c.offer);
        // Drops what was logged up to here, so the comparison below holds only the lines of the
        // return.
        NSLogClearCapture_np();

        post(kOpenOriginal);
        EXPECT_EQ(record.lookups, c.lookups);
        EXPECT_EQ(record.activated, c.activated);
        EXPECT_EQ(logged(), c.log);
        // Cases that activate nothing have no last element to compare with.
        if (!c.activated.empty()) {
            EXPECT_EQ(springboard::frontMostBundleIdentifier(), c.activated.back());
        }

        // The target is gone whatever came of it: a second return only logs.
        offer({});
        // A fresh record leaves only what the second return does.
        record = Record {};
        NSLogClearCapture_np();
        post(kOpenOriginal);
        // With no target the return stops before any lookup. This holds also after a first return
        // that failed, so a failure is not tried again.
        EXPECT_TRUE(record.lookups.empty());
        EXPECT_TRUE(record.activated.empty());
        EXPECT_EQ(logged(), std::vector<std::string> { kOpenOriginalLine });
    });
}

INSTANTIATE_TEST_SUITE_P(Offers, Return, ::testing::ValuesIn(kReturns),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(Trigger, AReturnForAnAppNoLongerInstalledFindsNothingAndForgetsIt)
{
    inHomeScreen([] {
        springboard::setApplications({ { kNotes, "Notes" }, { "com.example.gone", "Gone" } });
        front("com.example.gone");
        fire();
        loop().advanceBy(0.5);
        // The new list no longer has the target's application, while the plug-in still has its
        // identifier.
        springboard::setApplications({ { kNotes, "Notes" }, { kMaps, "Maps" }, { kPanel, "inkwisppanel" } });
        front(kNotes);
        NSLogClearCapture_np();

        post(kOpenOriginal);
        // The lookup is made and finds nothing. Nothing is then activated, and no error line is
        // written, since the lookup itself was available.
        EXPECT_EQ(record.lookups, std::vector<std::string> { "applicationWithDisplayIdentifier:" });
        EXPECT_TRUE(record.activated.empty());
        EXPECT_EQ(logged(), std::vector<std::string> { kOpenOriginalLine });
        // Cleared so that a lookup by the second return would show; none comes, because the target
        // was forgotten although its application was not found.
        record.lookups.clear();
        post(kOpenOriginal);
        EXPECT_TRUE(record.lookups.empty());
    });
}

TEST_F(Trigger, AReturnBeforeAnyTriggerOnlyLogs)
{
    inHomeScreen([] {
        // Nothing has been recorded yet, so the return writes its line and makes no lookup.
        post(kOpenOriginal);
        EXPECT_EQ(logged(), std::vector<std::string> { kOpenOriginalLine });
        EXPECT_TRUE(record.lookups.empty());
        EXPECT_TRUE(record.activated.empty());
    });
}

TEST_F(Trigger, HideWithNoRecordedTargetPostsNothing)
{
    inHomeScreen([] {
        // A plug-in just loaded has no target; the name is then nil.
        id listener = LAActivator::sharedInstance()->listenerForName(NSSTR(kListenerName));
        ASSERT_NE(listener, nullptr);
        // Sent straight to the listener, because a trigger would go through the gate first and
        // record a target.
        objc_send<void>(listener, "hideInkwisp"_sel);
        // A notification would be recorded only when the loop runs, so the check must come after
        // this.
        loop().drain();
        EXPECT_TRUE(record.posted.empty());
    });
}

} // namespace
