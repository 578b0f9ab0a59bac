// The trigger plug-in against a reference model, over seeded random
// sequences of what the home screen meets: the action fired with an app,
// the panel, a nameless app or nothing in front; the other event kinds;
// `inkwispdidhide`; the return notification under each lookup the home
// screen may offer; time passing for the delayed calls; failing
// screenshots; and a trigger from inside a capture's own URL open.
//
// The plug-in is loaded once into a process of its own, set up as the home
// screen with doubles for the screen and URL opening, on a virtual clock
// (SpringBoardProcess.h). Each sequence starts idle with no target (leftover
// delayed calls run out and a return forgets the target) and compares after
// every step what was posted, opened, activated, looked up, logged and
// captured with the model's hide wait (`waitingForHide`, the delayed calls,
// the target).
//
// INKWISP_MODEL_SEQUENCES and INKWISP_MODEL_FIRST_SEED as in ModelRun.h.
#include "ModelRun.h"
#include "SpringBoardProcess.h"

#include <gtest/gtest.h>

#include <Activator/Activator.h>
#include <Activator/ActivatorHost_np.h>
#include <CoreFoundation/CFRunLoop_np.h>
#include <Foundation/Foundation.h>
#include <SpringBoard/SpringBoardHost_np.h>
#include <UIKit/UIImage.h>

#include <cmath>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace triggertest;

namespace {

constexpr double kWait = 0.4;

// What the doubles saw during one step, with the deliveries of the
// triggers fired from inside an open.
struct Seen {
    std::vector<std::string> posted;
    std::vector<std::string> opened;
    std::vector<std::string> activated;
    std::vector<std::string> lookups;
    std::vector<LADelivery> nested;
    bool operator==(const Seen&) const = default;
};

std::vector<LADelivery> nested;

Seen seen() { return { record.posted, record.opened, record.activated, record.lookups, nested }; }

std::ostream& operator<<(std::ostream& out, const std::vector<std::string>& list)
{
    out << "[";
    for (size_t i = 0; i < list.size(); ++i)
        out << (i ? ", " : "") << list[i];
    return out << "]";
}

std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    return out << "posted " << s.posted << ", opened " << s.opened << ", activated " << s.activated << ", lookups "
               << s.lookups << ", nested triggers " << s.nested.size();
}

// Fires the action with Maps in front, from inside a URL open.
void fireDuringOpen()
{
    springboard::setFrontMostApplication(kMaps);
    nested.push_back(fire());
}

// What is in front when the action fires.
enum class Front { Notes, Maps, Panel, Nothing, Nameless, NoSpringBoard };
const char* const kFrontNames[]
    = { "Notes", "Maps", "the panel", "nothing", "a nameless app", "no SpringBoard object" };

// The lookups the home screen offers for the return.
struct OfferCase {
    const char* name;
    springboard::Offer offer;
};
const OfferCase kOffers[] = {
    { "both lookups", {} },
    { "only the bundle-identifier lookup", { .displayIdentifierLookup = false } },
    { "no lookup", { .displayIdentifierLookup = false, .bundleIdentifierLookup = false } },
    { "no application controller", { .applicationController = false } },
    { "no UI controller", { .uiController = false } },
};

// The documented hide wait and return, with the doubles' side of it.
struct Model {
    bool waitingForHide = false;
    std::optional<std::string> target;
    std::vector<double> delayedCalls; // due times, in order
    double now = 0;
    int screenshots = 0;
    bool screenFails = false;
    int pasteboardRed = -1;
    long liveImages = 0;
    const OfferCase* offer = &kOffers[0];
    std::optional<std::string> triggerDuringOpen;
    Seen expected;
    std::vector<std::string> log;

    void capture()
    {
        if (screenFails) {
            liveImages = 0;
        } else {
            ++screenshots;
            liveImages = 1;
            pasteboardRed = screenshots % 256;
        }
        if (!target)
            return;
        expected.opened.push_back(panelURL(*target));
        if (triggerDuringOpen) {
            // The gate refuses at once while capturing: nothing recorded.
            expected.nested.push_back(LADelivery::Handled);
            triggerDuringOpen.reset();
        }
    }

    void endWait()
    {
        if (!waitingForHide)
            return;
        waitingForHide = false;
        capture();
    }

    LADelivery trigger(Front front)
    {
        switch (front) {
        case Front::Nothing:
        case Front::NoSpringBoard:
            return LADelivery::Handled;
        case Front::Nameless:
            target.reset();
            return LADelivery::Handled;
        case Front::Panel:
            target = kPanel;
            return LADelivery::Handled;
        case Front::Notes:
        case Front::Maps:
            target = front == Front::Notes ? kNotes : kMaps;
            expected.posted.push_back(*target + "inkwisphide");
            waitingForHide = true;
            delayedCalls.push_back(now + kWait);
            return LADelivery::Handled;
        }
        return LADelivery::Handled;
    }

    void didHide()
    {
        log.push_back(kHideSurfaceLine);
        endWait();
    }

    void openOriginal()
    {
        log.push_back(kOpenOriginalLine);
        if (!target)
            return;
        const springboard::Offer& o = offer->offer;
        std::optional<std::string> lookup;
        if (o.applicationController && o.displayIdentifierLookup)
            lookup = "applicationWithDisplayIdentifier:";
        else if (o.applicationController && o.bundleIdentifierLookup)
            lookup = "applicationWithBundleIdentifier:";
        if (!lookup) {
            log.push_back(kLookupErrorLine);
        } else {
            expected.lookups.push_back(*lookup);
            if (o.uiController)
                expected.activated.push_back(*target);
        }
        target.reset();
    }

    // Moves the clock, running each delayed call at its due time.
    void advance(double seconds)
    {
        double until = now + seconds;
        while (!delayedCalls.empty() && delayedCalls.front() <= until) {
            now = delayedCalls.front();
            delayedCalls.erase(delayedCalls.begin());
            endWait();
        }
        now = until;
    }
};

class TriggerModel : public ::testing::Test { };

void runSequence(uint32_t seed)
{
    std::mt19937 random(seed);
    std::ostringstream trace;
    trace << "seed " << seed << ":";

    // Idle, no target, nothing pending.
    loop().advanceBy(1);
    offer({});
    post(kOpenOriginal);
    springboard::setFrontMostApplication(std::nullopt);
    // Screenshots are counted on across sequences, as the pasteboard keeps
    // the last one.
    int taken = record.screenshots;
    record = Record {};
    record.screenshots = taken;
    nested.clear();
    NSLogClearCapture_np();
    size_t timersBefore = loop().pendingTimers();
    ASSERT_EQ(timersBefore, 0u) << "a delayed call outlived the wait";

    Model model;
    model.screenshots = record.screenshots;
    model.pasteboardRed = pasteboardRed();
    model.liveImages = objc_liveInstanceCount(UIImage::class_());

    int steps = 1 + static_cast<int>(random() % 30);
    for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
        AutoreleaseScope scope;
        std::optional<LADelivery> delivery, expectedDelivery;
        switch (random() % 10) {
        case 0:
        case 1:
        case 2: {
            Front front = static_cast<Front>(random() % 6);
            trace << "\n  fire with " << kFrontNames[static_cast<int>(front)] << " in front";
            switch (front) {
            case Front::Notes:
                springboard::setFrontMostApplication(kNotes);
                break;
            case Front::Maps:
                springboard::setFrontMostApplication(kMaps);
                break;
            case Front::Panel:
                springboard::setFrontMostApplication(kPanel);
                break;
            case Front::Nothing:
                springboard::setFrontMostApplication(std::nullopt);
                break;
            case Front::Nameless:
                springboard::setFrontMostApplicationObject(springboard::makeApplication(std::nullopt, "Nameless"));
                break;
            case Front::NoSpringBoard: {
                springboard::Offer without = model.offer->offer;
                without.springBoard = false;
                offer(without);
                break;
            }
            }
            delivery = fire();
            if (front == Front::NoSpringBoard)
                offer(model.offer->offer);
            expectedDelivery = model.trigger(front);
            break;
        }
        case 3: {
            LAEventKind kinds[] = { LAEventKind::Abort, LAEventKind::OtherListenerHandled, LAEventKind::Deactivate };
            const char* names[] = { "abort", "other listener handled", "deactivate" };
            int k = static_cast<int>(random() % 3);
            trace << "\n  " << names[k] << " event";
            springboard::setFrontMostApplication(kNotes);
            delivery = fire(kinds[k]);
            expectedDelivery = LADelivery::Unhandled;
            break;
        }
        case 4:
            trace << "\n  " << kDidHide;
            post(kDidHide);
            model.didHide();
            break;
        case 5:
            trace << "\n  " << kOpenOriginal;
            post(kOpenOriginal);
            model.openOriginal();
            break;
        case 6:
        case 7: {
            const double steps[] = { 0.05, 0.1, 0.2, 0.3, 0.39, 0.41, 0.5, 1.0 };
            double seconds = steps[random() % 8];
            // Never land on a due time: the loop's clock and the model's
            // add up differently in the last bits.
            for (double due : model.delayedCalls)
                if (std::abs(model.now + seconds - due) < 0.002)
                    seconds += 0.004;
            trace << "\n  " << seconds << " s pass";
            loop().advanceBy(seconds);
            model.advance(seconds);
            break;
        }
        case 8:
            model.offer = &kOffers[random() % 5];
            record.screenFails = model.screenFails = random() % 4 == 0;
            trace << "\n  the home screen offers " << model.offer->name << "; screenshots "
                  << (record.screenFails ? "fail" : "work");
            offer(model.offer->offer);
            break;
        case 9:
            trace << "\n  the next URL open fires the action with Maps in front";
            record.duringOpen = &fireDuringOpen;
            model.triggerDuringOpen = kMaps;
            break;
        }
        loop().drain();
        std::string where = trace.str();
        if (expectedDelivery) {
            EXPECT_EQ(delivery, expectedDelivery) << "the event's delivery\n" << where;
        }
        EXPECT_EQ(seen(), model.expected) << "\n  model: " << model.expected << "\n" << where;
        EXPECT_EQ(NSLogCapturedTexts_np(), model.log) << "log lines\n" << where;
        EXPECT_EQ(loop().pendingTimers(), model.delayedCalls.size()) << "delayed calls pending\n" << where;
        EXPECT_EQ(record.screenshots, model.screenshots) << "screenshots taken\n" << where;
        EXPECT_EQ(pasteboardRed(), model.pasteboardRed) << "the pasteboard's image\n" << where;
        EXPECT_EQ(objc_liveInstanceCount(UIImage::class_()), model.liveImages) << "screenshots held\n" << where;
        EXPECT_EQ(objc_liveInstanceCount(NSURL::class_()), 0) << "a URL outlived its open\n" << where;
    }
    if (::testing::Test::HasFailure())
        return;

    // The wait always ends: a model wait still armed is ended by its call.
    loop().advanceBy(1);
    model.advance(1);
    loop().drain();
    EXPECT_EQ(seen(), model.expected) << "\n  model: " << model.expected << "\n" << trace.str() << "\n  (end)";
    EXPECT_FALSE(model.waitingForHide);
}

TEST_F(TriggerModel, RandomSequencesFollowTheModel)
{
    inHomeScreen([] { model::Run::fromEnvironment().forEachSeed("trigger", runSequence); });
}

} // namespace
