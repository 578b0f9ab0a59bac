// Test support for the in-app module. The module starts once per process,
// when its library is loaded, so every scenario runs in a child process of
// its own: inFreshProcess forks, gives the child an empty device, runs the
// scenario there and reports the child's failures and crashes in the parent.
//
// Inside a scenario the helpers below set the app up (its bundle, its
// settings and drawing files, the screen), load the module and look at what
// it did through the platform only: windows' subviews, layers, log lines,
// live object counts.
#pragma once

#include "FreshProcess.h"

#include <UIKit/UIKit.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace filtertest {

// Runs `scenario` in a new process with a new, empty device root, inside an
// autorelease scope and with log capture on (see FreshProcess.h).
using testsupport::inFreshProcess;

// The main bundle: an app folder with an Info.plist that holds the given
// entries (an absent value leaves the key out). Written as a binary property
// list, so any byte can stand in a string.
void setUpBundle(const std::optional<std::string>& displayName, const std::optional<std::string>& bundleIdentifier);

// Settings file contents for an "enabled" value given as property-list XML
// (e.g. "<true/>", "<string>NO</string>").
std::string settingsWithEnabled(const std::string& valueXml);

// Writes a file at a device path, creating its folders.
void writeDeviceFile(const std::string& devicePath, const std::string& bytes);
void removeDeviceFile(const std::string& devicePath);

// The settings and drawing paths of an app, as the device sees them.
std::string settingsPath(const std::string& bundleIdentifier);
std::string drawingPath(const std::string& bundleIdentifier);

// Writes "enabled" true and a drawing for the app.
void enableDrawing(const std::string& bundleIdentifier, const std::string& png);

// PNG bytes of an image given as straight (not premultiplied) RGBA8 rows.
std::string pngBytes(size_t width, size_t height, const std::vector<uint8_t>& straightRGBA);
// A small opaque PNG of one colour.
std::string solidPng(size_t width, size_t height, uint8_t red, uint8_t green, uint8_t blue);

// Loads inkwispstepb.so, which runs its start-up; fails the test when the
// library cannot be loaded.
void loadModule();

// Posts a Darwin notification and runs the main run loop until everything
// ready has run, so this process's own observers have handled it.
void post(const std::string& name);

// Windows, owned by the caller: a plain window (runs _commonInit) and an
// app's main window attached to a scene (runs the other initialiser).
UIWindow* makeWindow(CGRect frame = CGRectMake(0, 0, 40, 30), Class windowClass = nullptr);
UIWindow* makeSceneWindow(CGRect frame = CGRectMake(0, 0, 40, 30));

// Records every UIView that is initialised from now on (through the
// "initWithFrame:" table method), so a filter view made hidden and kept
// outside its window can still be looked at.
void recordNewViews();
// The views recorded so far, oldest first (not retained).
const std::vector<UIView*>& recordedViews();

// Counts the messages "mainScreen" sent to UIScreen from now on.
void countMainScreenRequests();
int mainScreenRequests();

// The window's filter view when it has exactly one subview, else nil (and a
// test failure).
UIView* onlySubview(UIWindow* window);

long liveViews();
long liveColors();

// What the module logged since the scenario began (or the last clear).
std::vector<std::string> loggedTexts();
void clearLog();

} // namespace filtertest
