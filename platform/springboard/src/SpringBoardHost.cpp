/*
 * Lets a host set up the SpringBoard classes, choose which classes and messages are on offer, and
 * fill in the applications. setUp must come first: until then the other calls do nothing or return
 * an empty result. Applications pass from makeApplication into the controller's table, where
 * setFrontMostApplication finds them by identifier, while the frontmost one is kept on the
 * application object.
 */
#include <SpringBoard/SpringBoardHost_np.h>

#include <SpringBoard/SBApplicationController.h>
#include <SpringBoard/SBUIController.h>
#include <SpringBoard/SpringBoard.h>
#include <UIKit/UIKitHost_np.h>
#include <objc/ObjcHost_np.h>

#include "HostState.h"

IMP springboardLookupImp();
IMP springboardActivateImp();

namespace springboard {

namespace {

void offerClass(Class cls, bool offered)
{
    if (offered)
        objc_registerClassPair(cls);
    else
        objc_unregisterClass_np(cls);
}

void offerMethod(Class cls, const char* selector, IMP imp, const char* types, bool offered)
{
    SEL sel = sel_registerName(selector);
    if (offered)
        class_addMethod(cls, sel, imp, types);
    else
        class_removeMethod_np(cls, sel);
}

NSString* stringOrNil(const std::optional<std::string>& text)
{
    return text ? NSString::stringWithStdString(*text) : nullptr;
}

} // namespace

void HostAccess::setFrontMost(SBApplication* app) { objc_assign(SpringBoard::sharedApplication()->frontMost_, app); }

HostState& hostState()
{
    // Allocated once and never deleted, so the state stays usable while static objects are
    // destroyed at exit.
    static auto* state = new HostState;
    return *state;
}

void setUp(Delegate delegate)
{
    HostState& state = hostState();
    state.delegate = std::move(delegate);
    // A repeated call replaces the delegate but leaves the offer, the applications and the
    // frontmost one as they are.
    if (state.setUp)
        return;
    // Must be set before setOffer is called below, since that returns at once while isSetUp is
    // false.
    state.setUp = true;
    // The application object is a SpringBoard from the start.
    UIApplicationSetPrincipalClass_np(SpringBoard::class_());
    SpringBoard::sharedApplication();
    SBApplication::class_();
    SBApplicationController::class_();
    SBUIController::class_();
    setOffer(Offer {});
}

bool isSetUp() { return hostState().setUp; }

// Applies the whole offer, not a difference: a flag left false withdraws its message or class even
// when an earlier offer had it. An offer made before setUp is dropped, not kept for later.
void setOffer(const Offer& offer)
{
    if (!isSetUp())
        return;
    hostState().offer = offer;
    offerMethod(SBApplicationController::class_(), "applicationWithDisplayIdentifier:", springboardLookupImp(), "@@:@",
                offer.displayIdentifierLookup);
    offerMethod(SBApplicationController::class_(), "applicationWithBundleIdentifier:", springboardLookupImp(), "@@:@",
                offer.bundleIdentifierLookup);
    offerMethod(SBUIController::class_(), "activateApplicationAnimated:", springboardActivateImp(), "v@:@",
                offer.activation);
    // The classes are reached through class_() rather than by name, so one withdrawn by an earlier
    // offer can be registered again here.
    offerClass(SBApplicationController::class_(), offer.applicationController);
    offerClass(SBUIController::class_(), offer.uiController);
    offerClass(SpringBoard::class_(), offer.springBoard);
}

void setApplications(const std::vector<Application>& apps)
{
    if (!isSetUp())
        return;
    // The applications made below are autoreleased, so the table has to retain them before this
    // scope ends.
    AutoreleaseScope scope;
    std::vector<SBApplication*> table;
    for (const Application& app : apps)
        table.push_back(makeApplication(app.bundleIdentifier, app.displayName));
    HostAccess::setApplications(table);
}

// No identifier clears the frontmost application and returns true. An identifier that is not in
// the table returns false and leaves the current one in place.
bool setFrontMostApplication(const std::optional<std::string>& bundleIdentifier)
{
    if (!isSetUp())
        return false;
    if (!bundleIdentifier) {
        HostAccess::setFrontMost(nullptr);
        return true;
    }
    AutoreleaseScope scope;
    SBApplication* app = HostAccess::applicationForIdentifier(stringOrNil(bundleIdentifier));
    if (!app)
        return false;
    HostAccess::setFrontMost(app);
    return true;
}

// Takes the object as given, so it need not be in the controller's table.
void setFrontMostApplicationObject(SBApplication* app)
{
    if (isSetUp())
        HostAccess::setFrontMost(app);
}

SBApplication* makeApplication(const std::optional<std::string>& bundleIdentifier, const std::string& displayName)
{
    if (!isSetUp())
        return nullptr;
    // The inner scope frees the temporary strings. The application is autoreleased only after it
    // closes, so it lands in the caller's scope; done inside, it could be gone before the return.
    SBApplication* app = nullptr;
    {
        AutoreleaseScope scope;
        app = HostAccess::makeApplication(stringOrNil(bundleIdentifier), NSString::stringWithStdString(displayName));
    }
    return static_cast<SBApplication*>(app->autorelease());
}

// Empty before setUp, when nothing is frontmost, and also when the frontmost application has no
// identifier.
std::optional<std::string> frontMostBundleIdentifier()
{
    if (!isSetUp())
        return std::nullopt;
    SBApplication* app = SpringBoard::sharedApplication()->frontMostApplication();
    if (!app || !app->bundleIdentifier())
        return std::nullopt;
    return app->bundleIdentifier()->str();
}

} // namespace springboard
