// UIApplication: the process's application object. Opening a URL hands it
// to whatever the host installed as the opener (on the device, the app that
// handles the URL's scheme is brought up; in tests, a recorder). The app
// that handles it is told which app opened it, as the phone's URL-open
// delegate is told the source application, so it can refuse a URL that
// did not come from where it expects. The host's side of both is in
// UIKitHost_np.h.
//
// A process has one application object, of the host's principal class (a
// subclass such as SpringBoard, or UIApplication itself): every class's
// "sharedApplication" gives that one object.
#pragma once

#include <objc/NSObject.h>

#include <Foundation/NSURL.h>

class UIApplication : public NSObject {
    OBJC_INTERFACE(UIApplication)
public:
    // The process's one application object, made on first use as an
    // instance of the principal class. Never released. Also the class
    // method "sharedApplication", which subclasses inherit.
    static UIApplication* sharedApplication();

    // The opener's answer; false for nil or when no opener is installed.
    // Also the table message "openURL:".
    bool openURL(NSURL* url);

protected:
    ~UIApplication() = default;
};
