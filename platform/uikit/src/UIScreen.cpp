/*
 * Presents one main screen to Objective-C callers through table functions that forward to the C++
 * object, and lets a host set its size and scale or withdraw the scale method.
 */
#include <UIKit/UIScreen.h>

#include <UIKit/UIKitHost_np.h>

#include <QuartzCore/CARenderer.h>
#include <objc/ObjcHost_np.h>

#include "GeometryEncoding.h"
#include "UIKitHostAccess.h"

namespace {

double scaleImp(id self, SEL) { return reinterpret_cast<UIScreen*>(self)->scale(); }
id mainScreenImp(id, SEL) { return UIScreen::mainScreen(); }
CGRect boundsImp(id self, SEL) { return reinterpret_cast<UIScreen*>(self)->bounds(); }

void setupUIScreen(Class cls)
{
    class_addMethod(cls, "scale"_sel, imp_cast(&scaleImp), "d@:");
    class_addMethod(cls, "bounds"_sel, imp_cast(&boundsImp), ENCODE_CGRECT "@:");
    class_addMethod(object_getClass(reinterpret_cast<id>(cls)), "mainScreen"_sel, imp_cast(&mainScreenImp), "@@:");
}

} // namespace

OBJC_IMPLEMENT(UIScreen, NSObject, &setupUIScreen)

UIScreen* UIScreen::mainScreen()
{
    // Created on the first call and shared from then on; nothing here releases it.
    static UIScreen* screen = objc_immortal(UIScreen::alloc());
    return screen;
}

void UIScreenConfigureMainScreen_np(CGSize points, double scale)
{
    UIKitHostAccess::configureScreen(UIScreen::mainScreen(), points, scale);
}

void UIScreenSetRespondsToScale_np(bool responds)
{
    // The class is edited, not one object, so the change shows on UIScreen as a whole. Adding a
    // method the class already has leaves the table as it is.
    Class cls = UIScreen::class_();
    if (responds)
        class_addMethod(cls, "scale"_sel, imp_cast(&scaleImp), "d@:");
    else
        class_removeMethod_np(cls, "scale"_sel);
}

double UIScreen::renderScale_np() const { return CAScaleIsUsable_np(scale_) ? scale_ : 1.0; }
