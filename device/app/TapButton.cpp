/*
 * Makes a plain view that swaps between two colours and logs the new one when a touch ends inside
 * it; the index of the current colour lives in the handler.
 */
#include "TapButton.h"

#include <Foundation/NSLog.h>
#include <UIKit/UIColor.h>
#include <UIKit/UIKitHost_np.h>
#include <UIKit/UIView.h>

#include <memory>

namespace simdev {

namespace {

void paint(UIView* button, int colour)
{
    const TapButtonColour& c = TapButtonColours[colour];
    button->setBackgroundColor(UIColor::colorWithRed_green_blue_alpha(c.red, c.green, c.blue, 1));
}

} // namespace

void addTapButton(UIView* parent, CGRect frame)
{
    AutoreleaseScope scope;
    UIView* button = UIView::alloc()->initWithFrame(frame);
    paint(button, 0);
    // The handler lives in the view, so it holds the view weakly.
    auto colour = std::make_shared<int>(0);
    UIViewSetTouchHandler_np(button, [button, colour](UITouchPhase phase, CGPoint point) {
        // A touch that slides off and ends outside changes nothing.
        if (phase != UITouchPhaseEnded || !CGRectContainsPoint(button->bounds(), point))
            return;
        *colour = 1 - *colour;
        paint(button, *colour);
        NSLogText_np(std::string("button tapped: ") + TapButtonColours[*colour].name);
    });
    parent->addSubview(button);
    // Gives up the reference from alloc; the parent holds the button from here on.
    button->release();
}

} // namespace simdev
