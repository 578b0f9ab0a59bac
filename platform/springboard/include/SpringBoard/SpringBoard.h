// SpringBoard: the home screen's application object, a UIApplication. In a
// process set up as SpringBoard it is the principal class, so
// [SpringBoard sharedApplication] and [UIApplication sharedApplication] are
// one object. It knows which app is in front; nil when none is (the home
// screen itself is showing).
//
// The home screen's classes report, write files and decode images as every
// layer of the platform does (CONTRIBUTING.md, "Errors, files and images").
#pragma once

#include <SpringBoard/SBApplication.h>
#include <UIKit/UIApplication.h>

namespace springboard {
struct HostAccess;
}

class SpringBoard : public UIApplication {
    OBJC_INTERFACE(SpringBoard)
public:
    // The process's application object (UIApplication's, inherited as the
    // class method "sharedApplication"). Never released. Only in a process
    // set up as SpringBoard (SpringBoardHost_np.h, which also keeps the
    // front-most app); elsewhere the application
    // object is not a SpringBoard, and asking stops the process.
    static SpringBoard* sharedApplication();

    // Also the table message "_accessibilityFrontMostApplication".
    SBApplication* frontMostApplication() const { return frontMost_; }

private:
    ~SpringBoard() = default;
    friend struct springboard::HostAccess;
    SBApplication* frontMost_ = nullptr;
};
