// NSBundle: a bundle folder and its Info.plist. Bundle paths are real
// file-system paths (a host points the main bundle at an app folder inside
// the device), not device paths. A bundle reads its Info.plist once, when it is
// made.
#pragma once

#include <Foundation/NSDictionary.h>
#include <Foundation/NSString.h>

#include <string>

class NSBundle : public NSObject {
    OBJC_INTERFACE(NSBundle)
public:
    // The bundle of the process: the folder its host named
    // (NSBundleSetMainBundlePath_np, FoundationHost_np.h), else the
    // executable's folder. Never nil; lives as long as the process.
    static NSBundle* mainBundle();
    // Autoreleased; nil when the folder does not exist.
    static NSBundle* bundleWithPath(const NSString* path);

    NSString* bundlePath() const { return path_; }
    // CFBundleIdentifier from Info.plist when it is a string, else nil.
    NSString* bundleIdentifier() const;
    // Info.plist's root dictionary as stored; nil without one (also for an
    // Info.plist that does not parse or whose root is not a dictionary).
    NSDictionary* infoDictionary() const { return info_; }
    // The Info.plist entry for `key`, or nil.
    id objectForInfoDictionaryKey(const NSString* key) const;

private:
    ~NSBundle();
    NSString* path_ = nullptr;
    NSDictionary* info_ = nullptr;
    friend struct BundleAccess;
};
