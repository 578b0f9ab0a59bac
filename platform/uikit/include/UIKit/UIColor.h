// UIColor: a solid colour or a pattern that repeats an image. Its CGColor
// is what the view's layer paints.
//
// A pattern colour tiles its image at the image's point size (pixels ÷
// scale), the first tile at the top-left corner of the view it fills.
#pragma once

#include <objc/NSObject.h>

#include <CoreGraphics/CGColor.h>
#include <UIKit/UIImage.h>

class UIColor : public NSObject {
    OBJC_INTERFACE(UIColor)
public:
    // Autoreleased. Components are straight (not premultiplied), 0...1.
    static UIColor* colorWithRed_green_blue_alpha(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
    static UIColor* whiteColor();
    static UIColor* blackColor();
    static UIColor* clearColor();

    // For [[UIColor alloc] initWithPatternImage:]: returns the receiver,
    // which keeps the image, owned by the caller (count one). With a nil
    // image the receiver is released and the result is nil. Also the table
    // message "initWithPatternImage:".
    UIColor* initWithPatternImage(UIImage* image);

    // The image of a pattern colour, or nil.
    UIImage* patternImage() const { return patternImage_; }
    CGColor* cgColor() const { return color_; }

private:
    ~UIColor();
    CGColor* color_ = nullptr;
    UIImage* patternImage_ = nullptr;
};
