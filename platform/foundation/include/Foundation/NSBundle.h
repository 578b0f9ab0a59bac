// NSBundle: a bundle folder and its Info.plist.
#pragma once

#include <Foundation/NSDictionary.h>
#include <Foundation/NSString.h>

class NSBundle : public NSObject {
    OBJC_INTERFACE(NSBundle)
public:
    // The bundle of the host process: the folder set with setMainBundlePath
    // (hosts set it before loading plug-ins), else the executable's folder.
    static NSBundle* mainBundle();
    // Autoreleased; nil when the folder does not exist.
    static NSBundle* bundleWithPath(const NSString* path);
    // Host set-up: the main bundle becomes the bundle at `path` (a real
    // file-system path, not a device path).
    static void setMainBundlePath_np(const std::string& path);

    NSString* bundlePath() const { return path_; }
    // CFBundleIdentifier from Info.plist when it is a string, else nil.
    NSString* bundleIdentifier() const;
    // Info.plist's root dictionary as stored; nil without one.
    NSDictionary* infoDictionary() const { return info_; }
    id objectForInfoDictionaryKey(const NSString* key) const;

private:
    ~NSBundle();
    NSString* path_ = nullptr;
    NSDictionary* info_ = nullptr;
    friend struct BundleAccess;
};
