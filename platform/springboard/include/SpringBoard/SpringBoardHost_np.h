// The host side of the home screen's classes: what the process that plays
// SpringBoard (the device's home-screen host, or a test) calls.
//
// The classes SpringBoard, SBApplication, SBApplicationController and
// SBUIController exist only in a process that called setUp: elsewhere
// objc_getClass finds none of them. The host keeps the app table and the
// front-most app up to date; the classes call the delegate when an app is
// to be brought forward.
#pragma once

#include <SpringBoard/SBApplication.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace springboard {

struct Application {
    std::string bundleIdentifier;
    std::string displayName;
};

struct Delegate {
    // Called after activateApplicationAnimated: made the app front-most, so
    // the host launches its process or brings it forward. Not called for an
    // app without an identifier.
    std::function<void(const std::string& bundleIdentifier)> activateApplication;
};

// What the process offers, for the module's fallbacks.
struct Offer {
    bool displayIdentifierLookup = true; // "applicationWithDisplayIdentifier:"
    bool bundleIdentifierLookup = true; // "applicationWithBundleIdentifier:"
    bool applicationController = true; // the class SBApplicationController
    bool uiController = true; // the class SBUIController
    bool activation = true; // its "activateApplicationAnimated:"
    bool springBoard = true; // the class SpringBoard
};

// Makes this process SpringBoard (classes known by name, everything
// offered). Calling it again replaces the delegate only.
void setUp(Delegate delegate = {});
bool isSetUp();
void setOffer(const Offer& offer);

// Replaces the app table. The front-most app is kept as it is.
void setApplications(const std::vector<Application>& apps);
// nullopt: no app in front. False, and nothing changed, for an identifier
// that is not in the table.
bool setFrontMostApplication(const std::optional<std::string>& bundleIdentifier);
// Tests: any app object as the front-most, such as one without an
// identifier (see makeApplication); nil for none.
void setFrontMostApplicationObject(SBApplication* app);
// Autoreleased; an app that is in no table. nil before setUp.
SBApplication* makeApplication(const std::optional<std::string>& bundleIdentifier, const std::string& displayName);

// The front-most app's identifier; nullopt when no app is in front or the
// app has none.
std::optional<std::string> frontMostBundleIdentifier();

} // namespace springboard
