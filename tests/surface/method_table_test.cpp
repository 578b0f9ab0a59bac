// The platform's method tables: each message the plug-ins send or replace
// is a table method with the type encoding the compiler would give it, a
// message sent through the table does what the member does, and a hook
// installed on one sees the message and can still call what it replaced.
#include "TempDevice.h"

#include <Activator/Activator.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSURL.h>
#include <QuartzCore/CAFilter.h>
#include <QuartzCore/CALayer.h>
#include <SpringBoard/SBApplication.h>
#include <SpringBoard/SBApplicationController.h>
#include <SpringBoard/SBUIController.h>
#include <SpringBoard/SpringBoard.h>
#include <UIKit/UIKit.h>
#include <substrate.h>

#include <gtest/gtest.h>

namespace {

// A macro and not a constant, so the compiler joins it to the neighbouring literals: "v@:" RECT
// becomes v@:{CGRect={CGPoint=dd}{CGSize=dd}}. The fields are d because CGFloat is a double here.
#define RECT "{CGRect={CGPoint=dd}{CGSize=dd}}"

// One expected method. The encoding gives the result first, then the receiver and the selector,
// then the arguments: "v@:B" returns nothing and takes one bool.
struct TableRow {
    // A function and not the class itself, so the class is fetched when the test runs and not
    // while the table is being initialised.
    Class (*cls)();
    const char* selector;
    // Chooses the lookup: the metaclass's table when true, the class's own when false.
    bool classMethod;
    const char* types;
};

// Class methods are in the metaclass's table, where the receiver is a class.
const TableRow kRows[] = {
    { &UIView::class_, "initWithFrame:", false, "@@:" RECT },
    { &UIView::class_, "layer", false, "@@:" },
    { &UIView::class_, "frame", false, RECT "@:" },
    { &UIView::class_, "setFrame:", false, "v@:" RECT },
    { &UIView::class_, "bounds", false, RECT "@:" },
    { &UIView::class_, "addSubview:", false, "v@:@" },
    { &UIView::class_, "removeFromSuperview", false, "v@:" },
    { &UIView::class_, "superview", false, "@@:" },
    { &UIView::class_, "subviews", false, "@@:" },
    { &UIView::class_, "isHidden", false, "B@:" },
    { &UIView::class_, "setHidden:", false, "v@:B" },
    { &UIView::class_, "backgroundColor", false, "@@:" },
    { &UIView::class_, "setBackgroundColor:", false, "v@:@" },
    { &UIView::class_, "autoresizingMask", false, "Q@:" },
    { &UIView::class_, "setAutoresizingMask:", false, "v@:Q" },
    { &UIView::class_, "isUserInteractionEnabled", false, "B@:" },
    { &UIView::class_, "setUserInteractionEnabled:", false, "v@:B" },
    { &UIWindow::class_, "initWithFrame:", false, "@@:" RECT },
    { &UIWindow::class_, "_initWithFrame:debugName:scene:", false, "@@:" RECT "@@" },
    { &UIWindow::class_, "_commonInitAttachedWindow:debugName:scene:", false, "v@:B@@" },
    { &UIWindow::class_, "bounds", false, RECT "@:" },
    { &CALayer::class_, "zPosition", false, "d@:" },
    { &CALayer::class_, "setZPosition:", false, "v@:d" },
    { &CALayer::class_, "compositingFilter", false, "@@:" },
    { &CALayer::class_, "setCompositingFilter:", false, "v@:@" },
    { &CAFilter::class_, "filterWithType:", true, "@@:@" },
    { &UIScreen::class_, "mainScreen", true, "@@:" },
    { &UIScreen::class_, "scale", false, "d@:" },
    { &UIScreen::class_, "bounds", false, RECT "@:" },
    { &UIImage::class_, "imageWithData:scale:", true, "@@:@d" },
    { &UIImage::class_, "scale", false, "d@:" },
    { &UIImage::class_, "size", false, "{CGSize=dd}@:" },
    { &UIImage::class_, "CGImage", false, "^v@:" },
    { &UIColor::class_, "initWithPatternImage:", false, "@@:@" },
    { &UIColor::class_, "colorWithPatternImage:", true, "@@:@" },
    { &UIPasteboard::class_, "generalPasteboard", true, "@@:" },
    { &UIPasteboard::class_, "setImage:", false, "v@:@" },
    { &UIPasteboard::class_, "image", false, "@@:" },
    { &UIApplication::class_, "sharedApplication", true, "@@:" },
    { &UIApplication::class_, "openURL:", false, "B@:@" },
    { &NSBundle::class_, "mainBundle", true, "@@:" },
    { &NSBundle::class_, "infoDictionary", false, "@@:" },
    { &NSBundle::class_, "bundleIdentifier", false, "@@:" },
    { &NSBundle::class_, "bundlePath", false, "@@:" },
    { &NSBundle::class_, "objectForInfoDictionaryKey:", false, "@@:@" },
    { &NSDictionary::class_, "dictionaryWithContentsOfFile:", true, "@@:@" },
    { &NSDictionary::class_, "objectForKey:", false, "@@:@" },
    { &NSDictionary::class_, "count", false, "Q@:" },
    { &NSData::class_, "dataWithContentsOfFile:", true, "@@:@" },
    { &NSData::class_, "length", false, "Q@:" },
    { &NSData::class_, "bytes", false, "r^v@:" },
    { &NSURL::class_, "initWithScheme:host:path:", false, "@@:@@@" },
    { &NSURL::class_, "URLWithString:", true, "@@:@" },
    { &NSURL::class_, "scheme", false, "@@:" },
    { &NSURL::class_, "host", false, "@@:" },
    { &NSURL::class_, "path", false, "@@:" },
    { &NSURL::class_, "absoluteString", false, "@@:" },
    { &NSObject::class_, "performSelector:withObject:afterDelay:", false, "v@::@d" },
    { &NSObject::class_, "isKindOfClass:", false, "B@:#" },
    { &NSAutoreleasePool::class_, "drain", false, "v@:" },
    { &SpringBoard::class_, "sharedApplication", true, "@@:" },
    { &SpringBoard::class_, "_accessibilityFrontMostApplication", false, "@@:" },
    { &SBApplication::class_, "bundleIdentifier", false, "@@:" },
    { &SBApplicationController::class_, "sharedInstance", true, "@@:" },
    { &SBUIController::class_, "sharedInstance", true, "@@:" },
    { &SBUIController::class_, "activateApplicationAnimated:", false, "v@:@" },
    { &LAActivator::class_, "sharedInstance", true, "@@:" },
    { &LAActivator::class_, "registerListener:forName:", false, "v@:@@" },
    { &LAEvent::class_, "name", false, "@@:" },
    { &LAEvent::class_, "setHandled:", false, "v@:B" },
    { &LAEvent::class_, "isHandled", false, "B@:" },
};

// Checks the tables without sending anything. The encodings are compared as text, so even a signed
// type in place of an unsigned one of the same size fails.
TEST(MethodTable, EveryMessageIsATableMethodWithItsEncoding)
{
    for (const TableRow& row : kRows) {
        Class cls = row.cls();
        // Names the method in Objective-C notation, such as -[UIView setFrame:], with a plus sign
        // for a class method.
        SCOPED_TRACE(std::string(row.classMethod ? "+[" : "-[") + class_getName(cls) + " " + row.selector + "]");
        SEL sel = sel_registerName(row.selector);
        // Both lookups go on to the superclasses, so a row is also met by a method that its class
        // inherits.
        Method m = row.classMethod ? class_getClassMethod(cls, sel) : class_getInstanceMethod(cls, sel);
        // Fatal, because the calls below need a method to read from; the first missing one ends
        // the test and the rows after it are not checked.
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(method_getTypeEncoding(m), row.types);
        EXPECT_NE(method_getImplementation(m), nullptr);
    }
}

// Goes through alloc and init by message, as a plug-in would; the caller has to release the view.
id newView(CGRect frame)
{
    return objc_send<id>(objc_send<id>(UIView::class_(), "alloc"_sel), "initWithFrame:"_sel, frame);
}

// Where it can, sets a value by message and reads it back through the C++ member, so a table entry
// that kept a value of its own would be noticed.
TEST(MethodTable, ViewAndLayerMessagesDoWhatTheMembersDo)
{
    AutoreleaseScope pool;
    id parent = newView(CGRectMake(1, 2, 30, 40));
    id child = newView(CGRectMake(5, 6, 7, 8));
    ASSERT_NE(parent, nullptr);
    // A 32-byte struct comes back in memory, a 16-byte one in registers.
    EXPECT_EQ(objc_send<CGRect>(parent, "frame"_sel), CGRectMake(1, 2, 30, 40));
    // The bounds keep the size of the frame but start at zero: the frame's origin 1, 2 must not
    // show up here.
    EXPECT_EQ(objc_send<CGRect>(parent, "bounds"_sel), CGRectMake(0, 0, 30, 40));

    id layer = objc_send<id>(parent, "layer"_sel);
    // Compares the pointers, so the message has to give the view's own layer and not an equal one.
    EXPECT_EQ(layer, reinterpret_cast<UIView*>(parent)->layer());
    // A double argument travels in a floating-point register; a table entry with the wrong
    // signature would read something else.
    objc_send<void>(layer, "setZPosition:"_sel, 2.5);
    EXPECT_EQ(objc_send<double>(layer, "zPosition"_sel), 2.5);
    EXPECT_EQ(reinterpret_cast<CALayer*>(layer)->zPosition(), 2.5);

    // Both directions are tried, since a setter that ignored its argument would pass one of them.
    objc_send<void>(parent, "setHidden:"_sel, true);
    EXPECT_TRUE(objc_send<bool>(parent, "isHidden"_sel));
    objc_send<void>(parent, "setHidden:"_sel, false);
    // This time read through the member, after the message above has read the opposite value.
    EXPECT_FALSE(reinterpret_cast<UIView*>(parent)->isHidden());

    // The braces give the number the enum's type, so that it is passed at the width the method
    // expects. 18 is 16 + 2, two flags at once, so a setter that kept only one bit would fail.
    objc_send<void>(child, "setAutoresizingMask:"_sel, UIViewAutoresizing { 18 });
    EXPECT_EQ(reinterpret_cast<UIView*>(child)->autoresizingMask(), 18u);
    objc_send<void>(child, "setUserInteractionEnabled:"_sel, false);
    EXPECT_FALSE(objc_send<bool>(child, "isUserInteractionEnabled"_sel));

    // The superview holds one reference while the child is in it.
    long before = objc_retainCount(child);
    objc_send<void>(parent, "addSubview:"_sel, child);
    EXPECT_EQ(objc_send<id>(child, "superview"_sel), parent);
    // Compared with the count taken before, because the absolute number is not what matters:
    // adding must retain exactly once.
    EXPECT_EQ(objc_retainCount(child), before + 1);
    {
        // The array holds the child too, until this scope drains.
        AutoreleaseScope inner;
        // The result is a new holder of the views, so it is asked for inside the inner scope and
        // is gone before the counts are compared again.
        auto* subviews = objc_send<NSArray*>(parent, "subviews"_sel);
        ASSERT_NE(subviews, nullptr);
        EXPECT_EQ(subviews->count(), 1u);
    }
    objc_send<void>(child, "removeFromSuperview"_sel);
    EXPECT_EQ(objc_send<id>(child, "superview"_sel), nullptr);
    // Back to the starting count: the superview has given up its reference, and the array from the
    // inner scope no longer holds one.
    EXPECT_EQ(objc_retainCount(child), before);

    id color = reinterpret_cast<id>(UIColor::whiteColor());
    objc_send<void>(parent, "setBackgroundColor:"_sel, color);
    // Expects the very object that was set, not a copy of it.
    EXPECT_EQ(objc_send<id>(parent, "backgroundColor"_sel), color);

    // Gives back the two references from newView. By now the child is out of its parent, so
    // neither release depends on the other.
    objc_release(child);
    objc_release(parent);
}

TEST(MethodTable, ScreenAndImageGeometryComesBackByValue)
{
    AutoreleaseScope pool;
    id screen = objc_send<id>(UIScreen::class_(), "mainScreen"_sel);
    // The rectangle itself may differ from one device model to another, so the message is compared
    // with the member and not with fixed numbers.
    EXPECT_EQ(objc_send<CGRect>(screen, "bounds"_sel), reinterpret_cast<UIScreen*>(screen)->bounds());

    // The buffer holds 4 by 6 pixels of four bytes, 96 in all. At scale 2 the size in points is
    // half of that in each direction, 2 by 3.
    UIImage* image = UIImage::imageWithPixels_np(4, 6, std::vector<uint8_t>(4 * 6 * 4, 255), 2);
    ASSERT_NE(image, nullptr);
    CGSize size = objc_send<CGSize>(image, "size"_sel);
    EXPECT_EQ(size.width, 2);
    EXPECT_EQ(size.height, 3);
}

TEST(MethodTable, FoundationMessagesReadFilesAsTheMembersDo)
{
    // Declared before the scope and so destroyed after it: autoreleased objects go first, and only
    // then is the device root put back.
    TempDevice device;
    AutoreleaseScope pool;
    device.write("/var/mobile/settings.plist",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<plist version=\"1.0\"><dict><key>name</key><string>ink</string>"
                 "<key>on</key><true/></dict></plist>\n");

    // The path is the one on the device, not the one in the temporary folder where the file really
    // is.
    id dict = objc_send<id>(NSDictionary::class_(), "dictionaryWithContentsOfFile:"_sel,
                            NSSTR("/var/mobile/settings.plist"));
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(objc_send<NSUInteger>(dict, "count"_sel), 2u);
    // Fetched as a string so that its text can be compared; the check for nil has to come before
    // it is read.
    auto* name = objc_send<NSString*>(dict, "objectForKey:"_sel, NSSTR("name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->str(), "ink");
    // An absent key is an ordinary answer and stops nothing.
    EXPECT_EQ(objc_send<id>(dict, "objectForKey:"_sel, NSSTR("missing")), nullptr);
    EXPECT_EQ(objc_send<id>(NSDictionary::class_(), "dictionaryWithContentsOfFile:"_sel, NSSTR("/var/mobile/none")),
              nullptr);

    // Reading data from a missing file answers nil as well, with no exception.
    EXPECT_EQ(objc_send<id>(NSData::class_(), "dataWithContentsOfFile:"_sel, NSSTR("/var/mobile/none.png")), nullptr);
    id data = objc_send<id>(NSData::class_(), "dataWithContentsOfFile:"_sel, NSSTR("/var/mobile/settings.plist"));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(objc_send<NSUInteger>(data, "length"_sel), reinterpret_cast<NSData*>(data)->length());
    // The same address, not just the same bytes: message and member must show one buffer.
    EXPECT_EQ(objc_send<const void*>(data, "bytes"_sel), reinterpret_cast<NSData*>(data)->bytes());

    // The path is given without a leading slash here, and the URL adds one: act.html is read back
    // as /act.html, which also keeps host and path apart in the whole address.
    id url = objc_send<id>(objc_send<id>(NSURL::class_(), "alloc"_sel), "initWithScheme:host:path:"_sel,
                           NSSTR("InkWisp"), NSSTR("com.example.app"), NSSTR("act.html"));
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(objc_send<NSString*>(url, "host"_sel)->str(), "com.example.app");
    EXPECT_EQ(objc_send<NSString*>(url, "path"_sel)->str(), "/act.html");
    EXPECT_EQ(objc_send<NSString*>(url, "absoluteString"_sel)->str(), "InkWisp://com.example.app/act.html");
    objc_release(url);

    id view = newView(CGRectZero);
    // The question is answered along the chain of superclasses, so a view is a kind of NSObject,
    // while NSData is on no part of that chain.
    EXPECT_TRUE(objc_send<bool>(view, "isKindOfClass:"_sel, NSObject::class_()));
    EXPECT_FALSE(objc_send<bool>(view, "isKindOfClass:"_sel, NSData::class_()));
    objc_release(view);
}

// What the hooks below saw, and the implementations they replaced.
struct HookLog {
    int hiddenCalls = 0;
    bool lastHidden = false;
    // Filled in when the hook is installed; the hook calls through it, so it must be set before
    // the first message arrives.
    IMP savedSetHidden = nullptr;
    int imageCalls = 0;
    double lastScale = 0;
    IMP savedImageWithData = nullptr;
};
// Global because a hook is a plain function, called with the message's arguments and nothing else,
// and so has no other way to reach this state.
HookLog hookLog;

// Takes exactly the arguments that the encoding v@:B describes, because it is called in the
// original's place.
void hookedSetHidden(id self, SEL sel, bool hidden)
{
    ++hookLog.hiddenCalls;
    hookLog.lastHidden = hidden;
    // An IMP has to be cast to the method's real signature before the call, or the bool might not
    // be passed where the original looks for it. Without this call the window would never be
    // hidden.
    reinterpret_cast<void (*)(id, SEL, bool)>(hookLog.savedSetHidden)(self, sel, hidden);
}

// Replaces a class method, so self is the class and not an image.
id hookedImageWithData(id self, SEL sel, id data, double scale)
{
    ++hookLog.imageCalls;
    hookLog.lastScale = scale;
    // Returns what the original made, since the sender expects the image. The cast matters here
    // for the scale, which travels in a floating-point register.
    return reinterpret_cast<id (*)(id, SEL, id, double)>(hookLog.savedImageWithData)(self, sel, data, scale);
}

// Nothing takes the hooks off again, so they stay for the rest of the process. Both pass the
// message on, so later senders still get the usual effect and only the counts go on rising.
TEST(MethodTable, AHookSeesTheMessageAndTheSavedImplementationStillWorks)
{
    AutoreleaseScope pool;
    // The last argument receives the implementation that was replaced.
    MSHookMessageEx(UIView::class_(), "setHidden:"_sel, imp_cast(&hookedSetHidden), &hookLog.savedSetHidden);
    // Class methods are kept in the metaclass, which is what object_getClass gives for a class;
    // with UIImage itself the call would be about an instance method of that name.
    MSHookMessageEx(object_getClass(reinterpret_cast<id>(UIImage::class_())), "imageWithData:scale:"_sel,
                    imp_cast(&hookedImageWithData), &hookLog.savedImageWithData);
    // Checked before any message is sent, because each hook calls its saved pointer without
    // looking at it.
    ASSERT_NE(hookLog.savedSetHidden, nullptr);
    ASSERT_NE(hookLog.savedImageWithData, nullptr);

    // A window inherits the view's method, so the hook sees it too.
    id window
        = objc_send<id>(objc_send<id>(UIWindow::class_(), "alloc"_sel), "initWithFrame:"_sel, CGRectMake(0, 0, 10, 10));
    objc_send<void>(window, "setHidden:"_sel, true);
    // Exactly one call, so creating the window did not send the message through the table as well.
    EXPECT_EQ(hookLog.hiddenCalls, 1);
    EXPECT_TRUE(hookLog.lastHidden);
    // Read through the member: the window is hidden only if the saved implementation ran and was
    // given the right argument.
    EXPECT_TRUE(reinterpret_cast<UIView*>(window)->isHidden());
    objc_release(window);

    UIImage* pixels = UIImage::imageWithPixels_np(2, 2, std::vector<uint8_t>(2 * 2 * 4, 255), 1);
    // Encodes real pixels first, so that the image message below has bytes it can decode.
    NSData* png = UIImagePNGRepresentation(pixels);
    ASSERT_NE(png, nullptr);
    auto* image = objc_send<UIImage*>(UIImage::class_(), "imageWithData:scale:"_sel, png, 2.0);
    EXPECT_EQ(hookLog.imageCalls, 1);
    // The value seen by the hook; the scale of the image below shows that it also reached the
    // original.
    EXPECT_EQ(hookLog.lastScale, 2.0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->scale(), 2.0);
    // The scale changes the size in points and not the pixels: the image stays two pixels wide at
    // scale 2.
    EXPECT_EQ(image->pixelWidth(), 2u);
}

} // namespace
