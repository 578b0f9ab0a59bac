// The phone's answers, row by row: every operation the plug-ins send, with
// what the phone documents for its edge cases (a nil receiver, a nil or
// absent argument, a value of the wrong kind), checked against the
// stand-in. A row whose phone answer is an exception or an unrecognised
// selector must stop the process here too, so a plug-in that relied on a
// gentler answer fails here as it would fail there.
#include "TempDevice.h"

#include <Activator/Activator.h>
#include <CoreFoundation/CFRunLoop_np.h>
#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Foundation.h>
#include <QuartzCore/CAFilter.h>
#include <QuartzCore/CALayer.h>
#include <UIKit/UIKit.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

// One operation with one group of edge cases. The three texts only label a failure; the
// expectations themselves are in check.
struct Row {
    const char* operation;
    const char* edge;
    // What the phone answers.
    const char* phone;
    std::function<void()> check;
};

// The caller owns the reference that alloc gives, so a row that must not leak ends with
// objc_release.
id newView()
{
    return objc_send<id>(objc_send<id>(UIView::class_(), "alloc"_sel), "initWithFrame:"_sel, CGRectMake(0, 0, 10, 10));
}

// Takes a path as the device sees it, so it finds only what the test wrote through its TempDevice.
id settingsAt(const char* path)
{
    return objc_send<id>(NSDictionary::class_(), "dictionaryWithContentsOfFile:"_sel, NSSTR(path));
}

// The key is lower case, which the row that asks for "Enabled" relies on, and the value is a
// boolean, which the boolValue row relies on.
const char* kSettings = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>enabled</key><true/></dict></plist>";

// Runs the rows in order in one process, on one device folder and one clock. The files and the
// clock are set up once, before the table, and a row that needs a view or a map makes its own.
TEST(Fidelity, EveryOperationAnswersAsThePhoneDocuments)
{
    TempDevice device;
    device.write("/var/mobile/s.plist", kSettings);
    // A well-formed list with the wrong root, so a nil answer for it comes from the check of the
    // root's kind and not from a parse error.
    device.write("/var/mobile/a.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
    // The file exists and can be read, so loading it gives data and only decoding it as an image
    // fails.
    device.write("/var/mobile/junk.png", "not a picture");
    // With a virtual clock the delayed-message row moves time itself and does not wait.
    cf::RunLoop::main().useVirtualClock(0);

    const Row rows[] = {
        { "any message", "nil receiver", "nothing runs; a zero result, structs included",
          [] {
              EXPECT_EQ(objc_send<id>(nullptr, "objectForKey:"_sel, NSSTR("enabled")), nullptr);
              EXPECT_FALSE(objc_send<bool>(nullptr, "boolValue"_sel));
              // A rectangle of four doubles is too large for the result registers and comes back
              // through memory the caller provides, so zeroing registers alone would leave old
              // bytes in it.
              EXPECT_EQ(objc_send<CGRect>(nullptr, "bounds"_sel), CGRectZero);
              // A double comes back in a floating-point register, a different one from the object
              // and bool results above.
              EXPECT_EQ(objc_send<double>(nullptr, "scale"_sel), 0.0);
          } },
        { "dictionaryWithContentsOfFile:", "nil path, missing file, root not a dictionary", "nil",
          [] {
              EXPECT_EQ(objc_send<id>(NSDictionary::class_(), "dictionaryWithContentsOfFile:"_sel, nullptr), nullptr);
              EXPECT_EQ(settingsAt("/var/mobile/none.plist"), nullptr);
              EXPECT_EQ(settingsAt("/var/mobile/a.plist"), nullptr);
              // The good file shows that the nil answers above come from their inputs and not from
              // a reader that fails on everything.
              EXPECT_NE(settingsAt("/var/mobile/s.plist"), nullptr);
          } },
        { "objectForKey:", "nil key, absent key", "nil",
          [] {
              id settings = settingsAt("/var/mobile/s.plist");
              EXPECT_EQ(objc_send<id>(settings, "objectForKey:"_sel, nullptr), nullptr);
              // Keys compare exactly: the file holds "enabled", so a capital E makes this an
              // absent key.
              EXPECT_EQ(objc_send<id>(settings, "objectForKey:"_sel, NSSTR("Enabled")), nullptr);
          } },
        { "respondsToSelector:", "boolValue, by the value's kind", "YES for strings and numbers only",
          [] {
              id settings = settingsAt("/var/mobile/s.plist");
              // Takes a plain pointer so that strings, containers, data and dates can all be
              // passed without a cast at each call.
              auto answers = [](const void* value) {
                  return objc_send<bool>(value, "respondsToSelector:"_sel, "boolValue"_sel);
              };
              EXPECT_TRUE(answers(NSSTR("YES")));
              // The value read from the file is a boolean, which a property list holds as a
              // number, so it answers like one.
              EXPECT_TRUE(answers(objc_send<id>(settings, "objectForKey:"_sel, NSSTR("enabled"))));
              EXPECT_FALSE(answers(settings));
              EXPECT_FALSE(answers(NSArray::array()));
              // The byte is the character 1, yet data is no string, so it must not answer as the
              // string "1" would.
              EXPECT_FALSE(answers(NSData::dataWithBytes("1", 1)));
              EXPECT_FALSE(answers(NSDate::dateWithTimeIntervalSinceReferenceDate(0)));
          } },
        { "boolValue", "strings", "true after leading space for Y, y, T, t, 1-9",
          [] {
              // The two spaces are skipped and the y decides; the rest of the word is not needed.
              EXPECT_TRUE(objc_send<bool>(NSSTR("  yes"), "boolValue"_sel));
              EXPECT_TRUE(objc_send<bool>(NSSTR("9"), "boolValue"_sel));
              // N is not among the letters that mean true, so the answer is false without the word
              // being recognised as a whole.
              EXPECT_FALSE(objc_send<bool>(NSSTR("NO"), "boolValue"_sel));
              EXPECT_FALSE(objc_send<bool>(NSSTR("0"), "boolValue"_sel));
          } },
        { "isKindOfClass:", "nil class; a string literal", "NO; YES for NSString",
          [] {
              // The cast gives the argument the type Class, as objc_send builds the call from the
              // types it is given.
              EXPECT_FALSE(objc_send<bool>(NSSTR("x"), "isKindOfClass:"_sel, static_cast<Class>(nullptr)));
              // The literal is sent the message as it is, with no conversion first, so a constant
              // CFString has to work as an NSString object.
              EXPECT_TRUE(objc_send<bool>(CFSTR("x"), "isKindOfClass:"_sel, objc_getClass("NSString")));
          } },
        { "isEqualToString:", "nil; other case", "NO",
          [] {
              EXPECT_FALSE(objc_send<bool>(NSSTR("abc"), "isEqualToString:"_sel, nullptr));
              // Unlike the case-insensitive search further down, this comparison has no option to
              // ignore case.
              EXPECT_FALSE(objc_send<bool>(NSSTR("abc"), "isEqualToString:"_sel, NSSTR("ABC")));
              EXPECT_TRUE(objc_send<bool>(NSSTR("abc"), "isEqualToString:"_sel, NSSTR("abc")));
          } },
        { "stringByAppendingPathComponent:", "a folder with a trailing slash", "exactly one slash between",
          [] {
              auto* joined = objc_send<NSString*>(NSSTR("/var/a/"), "stringByAppendingPathComponent:"_sel, NSSTR("b"));
              // Plain joining with a slash would give /var/a//b here.
              EXPECT_EQ(joined->str(), "/var/a/b");
          } },
        { "CFStringFind", "empty needle; non-ASCII text", "not found; locations in UTF-16 units",
          [] {
              // An empty needle is reported as not found, and not as a match of length zero at the
              // start.
              EXPECT_EQ(CFStringFind(CFSTR("abc"), CFSTR(""), 0).location, kCFNotFound);
              // The four bytes before "notif" are one character beyond U+FFFF, which UTF-16 writes
              // as two units. The match therefore starts at 2: counting characters would give 1
              // and counting bytes 4. The needle is in capitals so that the option to ignore case
              // matters too.
              CFRange found = CFStringFind(CFSTR("\xF0\x9F\x96\x8Cnotif"), CFSTR("NOTIF"), kCFCompareCaseInsensitive);
              EXPECT_EQ(found.location, 2);
              EXPECT_EQ(found.length, 5);
          } },
        { "CFStringGetLength", "a character beyond U+FFFF", "two units",
          [] {
              // The same four bytes as in the search above: one character, two units.
              EXPECT_EQ(CFStringGetLength(CFSTR("\xF0\x9F\x96\x8C")), 2);
              EXPECT_EQ(CFStringGetLength(CFSTR("")), 0);
          } },
        { "CFDictionaryGetValue, CFDictionaryRemoveValue", "absent key", "NULL; nothing removed",
          [] {
              // Null key callbacks make the map compare keys by address and hold no reference to
              // them, so the address of a local variable will do as a key.
              CFMutableDictionaryRef map
                  = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, nullptr, &kCFTypeDictionaryValueCallBacks);
              int key = 0;
              EXPECT_EQ(CFDictionaryGetValue(map, &key), nullptr);
              // Removing a key that is not there must be harmless, as the count of 0 afterwards
              // confirms.
              CFDictionaryRemoveValue(map, &key);
              EXPECT_EQ(CFDictionaryGetCount(map), 0);
              CFRelease(map);
          } },
        { "allValues, allKeys", "an empty map", "an empty array, not nil",
          [] {
              CFMutableDictionaryRef map
                  = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, nullptr, &kCFTypeDictionaryValueCallBacks);
              // The map made by the C functions is sent a message directly, so it has to be an
              // Objective-C object as well.
              id values = objc_send<id>(map, "allValues"_sel);
              // A fatal assertion returns from this row's function only, and the rows after it
              // still run.
              ASSERT_NE(values, nullptr);
              EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(static_cast<const void*>(values))), 0);
              EXPECT_NE(objc_send<id>(map, "allKeys"_sel), nullptr);
              CFRelease(map);
          } },
        { "dataWithContentsOfFile:", "missing file", "nil",
          [] {
              EXPECT_EQ(objc_send<id>(NSData::class_(), "dataWithContentsOfFile:"_sel, NSSTR("/var/mobile/none.png")),
                        nullptr);
          } },
        { "imageWithData:scale:", "nil data; bytes that do not decode", "nil",
          [] {
              EXPECT_EQ(objc_send<id>(UIImage::class_(), "imageWithData:scale:"_sel, nullptr, 2.0), nullptr);
              id junk = objc_send<id>(NSData::class_(), "dataWithContentsOfFile:"_sel, NSSTR("/var/mobile/junk.png"));
              // Makes sure that the bytes were loaded; otherwise the nil below would only repeat
              // the nil-data case.
              ASSERT_NE(junk, nullptr);
              EXPECT_EQ(objc_send<id>(UIImage::class_(), "imageWithData:scale:"_sel, junk, 2.0), nullptr);
          } },
        { "alloc, initWithPatternImage:", "nil image", "nil",
          [] {
              // An initialiser may answer nil in place of the object that alloc made, so it is the
              // result of the whole chain that counts.
              id color
                  = objc_send<id>(objc_send<id>(UIColor::class_(), "alloc"_sel), "initWithPatternImage:"_sel, nullptr);
              EXPECT_EQ(color, nullptr);
          } },
        { "instancesRespondToSelector:", "scale, of UIScreen", "YES",
          [] { EXPECT_TRUE(objc_send<bool>(UIScreen::class_(), "instancesRespondToSelector:"_sel, "scale"_sel)); } },
        { "removeFromSuperview, superview", "a view in no superview", "nothing happens; nil",
          [] {
              id view = newView();
              objc_send<void>(view, "removeFromSuperview"_sel);
              EXPECT_EQ(objc_send<id>(view, "superview"_sel), nullptr);
              objc_release(view);
          } },
        { "addSubview:", "a subview already there", "moved to the end of the subviews, held once",
          [] {
              id parent = newView();
              id a = newView();
              id b = newView();
              objc_send<void>(parent, "addSubview:"_sel, a);
              objc_send<void>(parent, "addSubview:"_sel, b);
              // Taken after the first addSubview:, so it already includes the superview's
              // reference. Adding the view again must end at the same number; a retain with no
              // matching release would show as one more.
              long held = objc_retainCount(a);
              objc_send<void>(parent, "addSubview:"_sel, a);
              // The order was a, b; adding a again moves it behind b and does not list it twice.
              EXPECT_EQ(reinterpret_cast<UIView*>(parent)->subviews(),
                        (std::vector<UIView*> { reinterpret_cast<UIView*>(b), reinterpret_cast<UIView*>(a) }));
              EXPECT_EQ(objc_retainCount(a), held);
              for (id v : { a, b, parent })
                  objc_release(v);
          } },
        { "setCompositingFilter:", "nil", "no compositing filter",
          [] {
              id view = newView();
              id layer = objc_send<id>(view, "layer"_sel);
              id filter = objc_send<id>(CAFilter::class_(), "filterWithType:"_sel, NSSTR("multiply"));
              objc_send<void>(layer, "setCompositingFilter:"_sel, filter);
              // Setting a filter first proves that the nil read at the end is the effect of
              // clearing and not the layer's initial state.
              EXPECT_EQ(objc_send<id>(layer, "compositingFilter"_sel), filter);
              objc_send<void>(layer, "setCompositingFilter:"_sel, nullptr);
              EXPECT_EQ(objc_send<id>(layer, "compositingFilter"_sel), nullptr);
              objc_release(view);
          } },
        { "initWithScheme:host:path:", "the panel's URL", "scheme://host/path",
          [] {
              // The path brings its own leading slash, and the URL must not gain a second one.
              id url = objc_send<id>(objc_send<id>(NSURL::class_(), "alloc"_sel), "initWithScheme:host:path:"_sel,
                                     NSSTR("InkWisp"), NSSTR("abc"), NSSTR("/act.html"));
              EXPECT_EQ(objc_send<NSString*>(url, "absoluteString"_sel)->str(), "InkWisp://abc/act.html");
              objc_release(url);
          } },
        { "openURL:", "nil", "NO",
          [] { EXPECT_FALSE(objc_send<bool>(UIApplication::sharedApplication(), "openURL:"_sel, nullptr)); } },
        { "generalPasteboard, sharedInstance", "asked twice", "the same object",
          [] {
              // Compares the pointers: state put into the object by one caller is seen by the next
              // only if both get the same one.
              EXPECT_EQ(objc_send<id>(UIPasteboard::class_(), "generalPasteboard"_sel),
                        objc_send<id>(UIPasteboard::class_(), "generalPasteboard"_sel));
              EXPECT_EQ(objc_send<id>(LAActivator::class_(), "sharedInstance"_sel),
                        objc_send<id>(LAActivator::class_(), "sharedInstance"_sel));
          } },
        { "performSelector:withObject:afterDelay:", "a selector without an argument, nil object",
          "sent once, no sooner than the delay, in the default mode",
          [] {
              // Static, so that the lambda below can count in it without a capture; a lambda with
              // a capture could not become a plain function pointer.
              static int sent = 0;
              // The runtime refuses a class name that is already registered, so this name has to
              // be unique in the process.
              Class cls = objc_allocateClassPair(NSObject::class_(), "FidelityDelayedTarget", 0);
              objc_registerClassPair(cls);
              // The plus sign turns the lambda into a function pointer that can be cast to an IMP.
              // The encoding lists a void result, the receiver and the selector, so the method
              // takes no argument and does not see the nil object.
              class_addMethod(cls, "stage"_sel, imp_cast(+[](id, SEL) { ++sent; }), "v@:");
              id target = class_createInstance(cls, 0);
              objc_send<void>(target, "performSelector:withObject:afterDelay:"_sel, "stage"_sel, nullptr, 0.4);
              // The test gives up its reference before the delay is over, so the message can only
              // arrive if the pending request keeps the target alive.
              objc_release(target);
              // At 0.39 the delay of 0.4 has not passed; the next step of 0.02 brings the clock to
              // 0.41, just beyond it.
              cf::RunLoop::main().advanceBy(0.39);
              EXPECT_EQ(sent, 0);
              cf::RunLoop::main().advanceBy(0.02);
              EXPECT_EQ(sent, 1);
          } },
    };
    for (const Row& row : rows) {
        // A failure inside a check then names the operation, the edge case and the expected
        // answer, which the bare expectation does not show.
        SCOPED_TRACE(std::string(row.operation) + ", " + row.edge + ": the phone answers " + row.phone);
        // Drained after each row, so autoreleased objects of one row do not live on into the next.
        AutoreleaseScope scope;
        row.check();
    }
}

// What the phone refuses: sending it stops the process with one line.
TEST(FidelityDeathTest, WhatThePhoneRefusesStopsTheProcess)
{
    // The last text is a regular expression that the dying process's error output has to match,
    // which is why the bracket in one of them is escaped.
    struct Refusal {
        const char* operation;
        const char* edge;
        std::function<void()> send;
        const char* line;
    };
    const Refusal refusals[] = {
        { "boolValue", "a dictionary", [] { objc_send<bool>(NSDictionary::dictionary(), "boolValue"_sel); },
          "does not respond to boolValue" },
        { "stringByAppendingString:", "nil",
          [] { objc_send<id>(NSSTR("abc"), "stringByAppendingString:"_sel, nullptr); },
          "stringByAppendingString:\\]: nil argument" },
        { "setZPosition:", "a view, not its layer",
          [] {
              id view = newView();
              // The position belongs to the layer, so a view has no such method and the send must
              // not be ignored in silence.
              objc_send<void>(view, "setZPosition:"_sel, 1.0);
          },
          "does not respond to setZPosition:" },
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(std::string(refusal.operation) + ", " + refusal.edge);
        // The send runs in a child process, so this one survives and goes on to the next refusal.
        // The check fails when the child lives on, and also when it dies with some other message.
        EXPECT_DEATH(refusal.send(), refusal.line);
    }
}

} // namespace
