// What the host set up, shared by the classes of this library.
#pragma once

#include <SpringBoard/SpringBoardHost_np.h>

#include <vector>

namespace springboard {

struct HostState {
    bool setUp = false;
    Delegate delegate;
    Offer offer;
};

HostState& hostState();

// What the library sets in its application object.
// What the library's host side sets in its objects, whose public headers
// keep that state to themselves.
struct HostAccess {
    // The application object holds `app` as the front-most; nil for none.
    static void setFrontMost(SBApplication* app);

    // A new app, owned by the caller; both texts are copied, a nil
    // identifier stays nil.
    static SBApplication* makeApplication(const NSString* bundleIdentifier, const NSString* displayName);

    // The app table's app with that identifier, or nil; not retained for
    // the caller.
    static SBApplication* applicationForIdentifier(const NSString* bundleIdentifier);
    // Replaces the app table; each app is held.
    static void setApplications(const std::vector<SBApplication*>& apps);
};

} // namespace springboard
