// The settings loader: this app's settings file and drawing file into the
// record's `enabled` and `patternColor`.
#include "FilterModule.h"
#include "FilterState.h"
#include "inkwisp_constants.h"

#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>

namespace {

NSString* pathInSettingsFolder(NSString* identifier, const char* suffix)
{
    return NSSTR(inkwispsettingfolder)->stringByAppendingPathComponent(identifier)->stringByAppendingString(
        NSSTR(suffix));
}

// 2.0 only for screens that report a scale of exactly 2.0; every other case
// loads the drawing at 1.0. Screens that report no scale are not asked.
double drawingScale()
{
    Class screenClass = UIScreen::class_();
    if (!objc_send<bool>(screenClass, "instancesRespondToSelector:"_sel, "scale"_sel))
        return 1.0;
    id screen = objc_send<id>(screenClass, "mainScreen"_sel);
    return objc_send<double>(screen, "scale"_sel) == 2.0 ? 2.0 : 1.0;
}

} // namespace

void loadSettings()
{
    NSLog(CFSTR("inkwisp loadSettings"));
    NSString* identifier = filterState.bundleIdentifier;
    if (identifier == nil)
        return;

    // A missing, unreadable or unsafe settings file, or a value that reads
    // false, turns the effect off and keeps an earlier colour in the record.
    NSDictionary* settings = nil;
    if (isSettingsName(identifier))
        settings = NSDictionary::dictionaryWithContentsOfFile(pathInSettingsFolder(identifier, inkwispplist));
    if (settings == nil) {
        filterState.enabled = false;
        return;
    }
    id value = settings->objectForKey(NSSTR(inkwispenabled));
    if (!objc_send<bool>(value, "boolValue"_sel)) {
        filterState.enabled = false;
        return;
    }

    filterState.enabled = true;
    if (filterState.patternColor != nil) {
        filterState.patternColor->release();
        filterState.patternColor = nil;
    }

    double scale = drawingScale();
    NSData* bytes = NSData::dataWithContentsOfFile(pathInSettingsFolder(identifier, inkwispimgformat));
    UIImage* image = UIImage::imageWithData_scale(bytes, scale);
    UIColor* color = UIColor::alloc()->initWithPatternImage(image);

    // Without a colour the effect cannot show, so it is off.
    filterState.patternColor = color;
    if (color == nil)
        filterState.enabled = false;
}
