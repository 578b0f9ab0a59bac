// UIPasteboard: the general pasteboard, one per device and shared by all of
// its processes. Its content is one image, kept as PNG bytes.
//
// With a device root the content is the file <root>/run/pasteboard.png
// (device path UIPasteboardDevicePath_np). A new content is written to a
// temporary file beside it and renamed into place, so a reader in any
// process sees the old image or the new one, never part of one. Without a
// device root the content lives in this process's memory.
#pragma once

#include <objc/NSObject.h>

#include <Foundation/NSData.h>
#include <UIKit/UIImage.h>

#include <optional>
#include <string>

inline constexpr char UIPasteboardDevicePath_np[] = "/run/pasteboard.png";

class UIPasteboard : public NSObject {
    OBJC_INTERFACE(UIPasteboard)
public:
    // Never released; valid for the life of the process. Also the class
    // method "generalPasteboard".
    static UIPasteboard* generalPasteboard();

    // Replaces the content with the image. Nil empties the pasteboard. An
    // image that cannot be encoded or stored leaves the content as it was
    // (with a one-line error on stderr). Also the table message "setImage:".
    void setImage(const UIImage* image);
    // The content decoded at scale 1; nil when empty or not an image.
    // Autoreleased. Also the table message "image".
    UIImage* image() const;
    // The stored PNG bytes; nil when empty. Autoreleased.
    NSData* imageData_np() const;

    // Where the content is stored: the real path under the device root, or
    // nullopt when it is kept in memory.
    static std::optional<std::string> storagePath_np();

private:
    ~UIPasteboard() = default;
};
