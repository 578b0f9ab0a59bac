// SpringBoard: the home screen's application object. It knows which app is
// in front; nil when none is (the home screen itself is showing).
//
// The home screen's classes report, write files and decode images as every
// layer of the platform does (CONTRIBUTING.md, "Errors, files and images").
#pragma once

#include <objc/NSObject.h>

#include <SpringBoard/SBApplication.h>

class SpringBoard : public NSObject {
    OBJC_INTERFACE(SpringBoard)
public:
    // Also the class method "sharedApplication". Never released.
    static SpringBoard* sharedApplication();

    // Also the table message "_accessibilityFrontMostApplication".
    SBApplication* frontMostApplication() const { return frontMost_; }
    // Holds `app`; nil means no app in front.
    void setFrontMostApplication_np(SBApplication* app) { objc_assign(frontMost_, app); }

private:
    ~SpringBoard() = default;
    SBApplication* frontMost_ = nullptr;
};
