// SpringBoard: the home screen's application object, a UIApplication. In a
// process set up as SpringBoard it is the principal class, so
// [SpringBoard sharedApplication] and [UIApplication sharedApplication] are
// one object. It knows which app is in front; nil when none is (the home
// screen itself is showing).
//
// How the home screen's classes report, writes and decodes, one way each as
// in the rest of the platform: a runtime condition (bad input, a file that
// cannot be read or written) is one line in the system log
// (CFSystemLogWrite_np, NSLogText_np above Core Foundation) and a failure
// value to the caller, with the reason in an optional `std::string* why`
// where a caller may show it; a programming error (a message nothing
// answers, an over-release) aborts with one line. Files are written and read
// through CFFile_np.h; images are decoded and encoded through
// UIImageDecodePNG_np and UIImageEncodePNG_np (UIImage.h).
#pragma once

#include <SpringBoard/SBApplication.h>
#include <UIKit/UIApplication.h>

class SpringBoard : public UIApplication {
    OBJC_INTERFACE(SpringBoard)
public:
    // The process's application object (UIApplication's, inherited as the
    // class method "sharedApplication"). Never released. Only in a process
    // set up as SpringBoard (SpringBoardHost.h); elsewhere the application
    // object is not a SpringBoard, and asking stops the process.
    static SpringBoard* sharedApplication();

    // Also the table message "_accessibilityFrontMostApplication".
    SBApplication* frontMostApplication() const { return frontMost_; }
    // Holds `app`; nil means no app in front.
    void setFrontMostApplication_np(SBApplication* app) { objc_assign(frontMost_, app); }

private:
    ~SpringBoard() = default;
    SBApplication* frontMost_ = nullptr;
};
