// UIApplication: the process's application object. Opening a URL hands it
// to whatever the host installed as the opener (on the device, the app that
// handles the URL's scheme is brought up; in tests, a recorder). The app
// that handles it is told which app opened it, as the phone's URL-open
// delegate is told the source application, so it can refuse a URL that
// did not come from where it expects.
//
// A process has one application object, of the host's principal class (a
// subclass such as SpringBoard, or UIApplication itself): every class's
// "sharedApplication" gives that one object.
#pragma once

#include <objc/NSObject.h>

#include <Foundation/NSURL.h>

#include <functional>
#include <string>

class UIApplication : public NSObject {
    OBJC_INTERFACE(UIApplication)
public:
    // The process's one application object, made on first use as an
    // instance of the principal class. Never released. Also the class
    // method "sharedApplication", which subclasses inherit.
    static UIApplication* sharedApplication();
    // Hosts: the principal class, UIApplication or a subclass of it. False,
    // and nothing changed, for another class or once the application object
    // exists.
    static bool setPrincipalClass_np(Class cls);

    // The opener's answer; false for nil or when no opener is installed.
    // Also the table message "openURL:".
    bool openURL(NSURL* url);

    // Hosts and tests: the opener that openURL: calls, on the calling thread.
    // An empty function removes it.
    static void setURLOpener_np(std::function<bool(NSURL*)> opener);

    // Hosts: what this app does with a URL it is asked to open, with the
    // bundle identifier of the app that opened it. An empty function
    // removes it.
    using OpenedURLHandler_np = std::function<void(NSURL* url, const std::string& sourceApplication)>;
    static void setOpenedURLHandler_np(OpenedURLHandler_np handler);
    // Hosts: this app is asked to open `url` on behalf of
    // `sourceApplication`. False when the url is nil or no handler is
    // installed.
    static bool receiveOpenedURL_np(NSURL* url, const std::string& sourceApplication);

protected:
    ~UIApplication() = default;
};
