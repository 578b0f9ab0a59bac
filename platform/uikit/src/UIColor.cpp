/*
 * Makes colours from components or from an image used as a pattern, the latter also through
 * Objective-C messages. A UIColor holds a reference to its CGColor and, for a pattern, to the
 * image, and the destructor drops them. Component colours come back autoreleased, while
 * initWithPatternImage passes on the ownership that alloc gave.
 */
#include <UIKit/UIColor.h>

namespace {

id initWithPatternImageImp(id self, SEL, id image)
{
    return reinterpret_cast<id>(
        reinterpret_cast<UIColor*>(self)->initWithPatternImage(reinterpret_cast<UIImage*>(image)));
}

// Built by alloc and initWithPatternImage: sent through the table, so a
// hook on either sees it; autoreleased, nil for a nil image.
id colorWithPatternImageImp(id self, SEL, id image)
{
    id color = objc_send<id>(objc_send<id>(self, "alloc"_sel), "initWithPatternImage:"_sel, image);
    return color ? objc_autorelease(color) : nullptr;
}

void setupUIColor(Class cls)
{
    class_addMethod(cls, "initWithPatternImage:"_sel, imp_cast(&initWithPatternImageImp), "@@:@");
    class_addMethod(object_getClass(reinterpret_cast<id>(cls)), "colorWithPatternImage:"_sel,
                    imp_cast(&colorWithPatternImageImp), "@@:@");
}

} // namespace

OBJC_IMPLEMENT(UIColor, NSObject, &setupUIColor)

UIColor::~UIColor()
{
    if (color_)
        color_->release();
    if (patternImage_)
        patternImage_->release();
}

UIColor* UIColor::colorWithRed_green_blue_alpha(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
{
    UIColor* color = UIColor::alloc();
    color->color_ = CGColor::createSolid(red, green, blue, alpha);
    color->autorelease();
    return color;
}

UIColor* UIColor::whiteColor() { return colorWithRed_green_blue_alpha(1, 1, 1, 1); }
UIColor* UIColor::blackColor() { return colorWithRed_green_blue_alpha(0, 0, 0, 1); }
UIColor* UIColor::clearColor() { return colorWithRed_green_blue_alpha(0, 0, 0, 0); }

// Consumes the receiver on failure: with a null image, or a pattern that cannot be made, it is
// released and null returned, so callers must go on with the returned pointer only.
UIColor* UIColor::initWithPatternImage(UIImage* image)
{
    CGColor* pattern = image ? CGColor::createPattern(image->cgImage(), image->size()) : nullptr;
    if (!pattern) {
        release();
        return nullptr;
    }
    objc_assign(patternImage_, image);
    // The new pattern's reference is taken over without a retain, so a colour already held is
    // released before it is overwritten.
    if (color_)
        color_->release();
    color_ = pattern;
    return this;
}
