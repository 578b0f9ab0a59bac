// The settings loader: this app's settings file and drawing file into the
// record's `enabled` and `patternColor`.
#include "FilterModule.h"
#include "FilterState.h"
#include "InkwispConstants.h"
#include "InkwispMessage.h"

#include <CoreFoundation/CFString.h>

using namespace inkwisp;

namespace {

// The settings folder's file for `identifier` with `suffix`; autoreleased.
CFStringRef pathInSettingsFolder(CFStringRef identifier, CFStringRef suffix)
{
    CFStringRef base = msg<CFStringRef>(CFSTR(INKWISPSETTINGFOLDER), "stringByAppendingPathComponent:"_sel, identifier);
    return msg<CFStringRef>(base, "stringByAppendingString:"_sel, suffix);
}

// 2.0 only for screens that report a scale of exactly 2.0; every other case
// loads the drawing at 1.0. Screens that report no scale are not asked.
double drawingScale()
{
    Class screenClass = cls("UIScreen");
    if (!msg<BOOL>(screenClass, "instancesRespondToSelector:"_sel, "scale"_sel))
        return 1.0;
    id screen = msg<id>(screenClass, "mainScreen"_sel);
    return msg<double>(screen, "scale"_sel) == 2.0 ? 2.0 : 1.0;
}

// The value's own boolean reading, for a value that has one (a string, a
// number, a boolean). A dictionary, an array, data or a date answers no
// boolValue on the phone, and sending it one would stop the app at start-up:
// such a value, like a missing one, reads false.
bool readsTrue(id value)
{
    if (!msg<BOOL>(value, "respondsToSelector:"_sel, "boolValue"_sel))
        return false;
    return msg<BOOL>(value, "boolValue"_sel);
}

} // namespace

void loadSettings()
{
    NSLog(CFSTR("inkwisp loadSettings"));
    CFStringRef identifier = filterState.bundleIdentifier;
    if (identifier == nullptr)
        return;

    // A missing, unreadable or unsafe settings file, or a value that reads
    // false, turns the effect off and keeps an earlier colour in the record.
    id settings = nil;
    if (isSettingsName(identifier))
        settings = msg<id>(cls("NSDictionary"), "dictionaryWithContentsOfFile:"_sel,
                           pathInSettingsFolder(identifier, CFSTR(INKWISPPLIST)));
    if (settings == nil) {
        filterState.enabled = false;
        return;
    }
    id value = msg<id>(settings, "objectForKey:"_sel, CFSTR(INKWISPENABLED));
    if (!readsTrue(value)) {
        filterState.enabled = false;
        return;
    }

    filterState.enabled = true;
    if (filterState.patternColor != nil) {
        msg<void>(filterState.patternColor, "release"_sel);
        filterState.patternColor = nil;
    }

    double scale = drawingScale();
    id bytes = msg<id>(cls("NSData"), "dataWithContentsOfFile:"_sel,
                       pathInSettingsFolder(identifier, CFSTR(INKWISPIMGFORMAT)));
    id image = msg<id>(cls("UIImage"), "imageWithData:scale:"_sel, bytes, scale);
    id color = msg<id>(msg<id>(cls("UIColor"), "alloc"_sel), "initWithPatternImage:"_sel, image);

    // Without a colour the effect cannot show, so it is off.
    filterState.patternColor = color;
    if (color == nil)
        filterState.enabled = false;
}
