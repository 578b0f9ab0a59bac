// What UIKit's host hooks (UIKitHost_np.h) set in objects whose public
// headers keep that state to themselves.
#pragma once

#include <UIKit/UIKitHost_np.h>

struct UIKitHostAccess {
    static void configureScreen(UIScreen* screen, CGSize points, double scale)
    {
        screen->size_ = points;
        screen->scale_ = scale;
    }
    static UIViewTouchHandler_np& touchHandler(UIView* view) { return view->touchHandler_; }
    static UIImage*& contentsImage(UIView* view) { return view->contentsImage_; }
};
