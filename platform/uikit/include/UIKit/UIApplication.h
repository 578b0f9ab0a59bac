// UIApplication: the process's application object. Opening a URL hands it
// to whatever the host installed as the opener (on the device, the app that
// handles the URL's scheme is brought up; in tests, a recorder).
#pragma once

#include <objc/NSObject.h>

#include <Foundation/NSURL.h>

#include <functional>

class UIApplication : public NSObject {
    OBJC_INTERFACE(UIApplication)
public:
    // Never released. Also the class method "sharedApplication".
    static UIApplication* sharedApplication();

    // The opener's answer; false for nil or when no opener is installed.
    // Also the table message "openURL:".
    bool openURL(NSURL* url);

    // Hosts and tests: the opener that openURL: calls, on the calling thread.
    // An empty function removes it.
    static void setURLOpener_np(std::function<bool(NSURL*)> opener);

private:
    ~UIApplication() = default;
};
