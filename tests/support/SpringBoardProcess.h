// Test support for the trigger plug-in: a process set up as the home screen,
// with doubles for the front app's lookups and activation, the screen and
// URL opening, on the run loop's virtual clock, and the plug-in loaded into
// it. The trigger tests and the trigger's model check both drive it.
#pragma once

#include <Activator/Activator.h>
#include <Activator/ActivatorHost_np.h>
#include <CoreFoundation/CFRunLoop_np.h>
#include <SpringBoard/SpringBoardHost_np.h>

#include <functional>
#include <string>
#include <vector>

namespace triggertest {

inline const std::string kNotes = "com.example.notes";
inline const std::string kMaps = "com.example.maps";
inline const std::string kPanel = "quennick9.inkwisppanel";
inline constexpr const char* kListenerName = "quennick9.inkwispactivator";
inline constexpr const char* kDidHide = "quennick9.inkwispdidhide";
inline constexpr const char* kOpenOriginal = "quennick9.inkwispopenoriginal";
inline const std::string kHideSurfaceLine = "Inkwisp: hide surface.";
inline const std::string kOpenOriginalLine = "Inkwisp: open original app";
inline const std::string kLookupErrorLine = "Inkwisp Error: can not get app by identifier";

// What the doubles saw, and how they behave.
struct Record {
    std::vector<std::string> posted; // hide names, in order of delivery
    std::vector<std::string> opened; // URLs, as text
    std::vector<std::string> activated; // apps brought forward by the home screen
    std::vector<std::string> lookups; // lookup messages sent to the app controller
    int screenshots = 0; // images the screen handed out
    bool screenFails = false;
    // Runs inside the next URL open, once, to reach the plug-in while it
    // captures.
    std::function<void()> duringOpen;
};

extern Record record;

// Sets this process up as the home screen of Notes, Maps and the panel,
// with nothing in front and both lookups offered, and loads the plug-in
// (a test failure when it cannot be loaded). Once per process.
void setUp();

// Runs `scenario` in a fresh process set up as above, so no scenario sees
// what another left in the plug-in.
void inHomeScreen(const std::function<void()>& scenario);

cf::RunLoop& loop();

// Offers the lookups and controllers of `what`; every lookup the plug-in
// sends is recorded, then answered by the home screen's own.
void offer(const springboard::Offer& what);

// Fires the action at the plug-in's listener.
LADelivery fire(LAEventKind kind = LAEventKind::Receive);

// Posts a Darwin notification and runs everything it made ready.
void post(const char* name);

// The red value of the image on the pasteboard (each screenshot's red is
// its number); -1 when it holds none.
int pasteboardRed();

// The URL that opens the panel for the app `host`.
std::string panelURL(const std::string& host);

} // namespace triggertest
