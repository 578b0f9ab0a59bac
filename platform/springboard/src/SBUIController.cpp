/*
 * Makes an application frontmost when the activation message arrives, then tells the host's
 * delegate. The C++ method sends that same message instead of calling activateImp directly, so an
 * implementation put in its place runs for both kinds of caller.
 */
#include <SpringBoard/SBUIController.h>

#include <SpringBoard/SpringBoard.h>

#include "HostState.h"

namespace {

id sharedInstanceImp(id, SEL) { return SBUIController::sharedInstance(); }

void activateImp(id, SEL, id application)
{
    auto* app = reinterpret_cast<SBApplication*>(application);
    if (!app)
        return;
    springboard::HostAccess::setFrontMost(app);
    auto& delegate = springboard::hostState().delegate;
    // An application without an identifier still becomes frontmost, but the delegate takes only
    // the identifier and so is not called.
    if (delegate.activateApplication && app->bundleIdentifier())
        delegate.activateApplication(app->bundleIdentifier()->str());
}

void setupUIController(Class cls)
{
    class_addMethod(cls, "activateApplicationAnimated:"_sel, imp_cast(&activateImp), "v@:@");
    class_addMethod(object_getClass(reinterpret_cast<id>(cls)), "sharedInstance"_sel, imp_cast(&sharedInstanceImp),
                    "@@:");
}

} // namespace

// The host removes and adds the message again with this implementation.
IMP springboardActivateImp() { return imp_cast(&activateImp); }

OBJC_IMPLEMENT_ON_DEMAND(SBUIController, NSObject, &setupUIController)

SBUIController* SBUIController::sharedInstance()
{
    static SBUIController* shared = objc_immortal(SBUIController::alloc());
    return shared;
}

void SBUIController::activateApplicationAnimated(SBApplication* app)
{
    // While setOffer has the message withdrawn, this class has no method to answer the send.
    objc_send<void>(this, "activateApplicationAnimated:"_sel, app);
}
