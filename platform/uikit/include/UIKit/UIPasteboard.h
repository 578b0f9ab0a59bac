// UIPasteboard: the general pasteboard, one per device and shared by all of
// its processes. Its content is one image, read back as PNG bytes.
//
// With a device root the content is the file <root>/run/pasteboard.png
// (device path UIPasteboardDevicePath_np). setImage: keeps the image and
// returns at once; a writer thread encodes it, writes a temporary file
// beside the content and renames it into place, so a reader in any process
// sees the old image or the new one, never part of one. Until then the
// marker pasteboard.png.pending names the writing process, which holds a
// lock on it, and a reader (imageData_np, image) waits while the marker is
// locked, so what it reads is the newest image set before it began; a
// marker without its writer's lock is not waited for. Without a device root
// the content is the image itself, in this process's memory, and its PNG
// is made when asked for.
//
// The messages are for the main thread.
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
    // (with a one-line error on stderr, from the writer). Also the table
    // message "setImage:".
    void setImage(const UIImage* image);
    // The content decoded at scale 1; nil when empty or not an image.
    // Autoreleased. Also the table message "image".
    UIImage* image() const;
    // The stored PNG bytes; nil when empty. Autoreleased.
    NSData* imageData_np() const;

    // Where the content is stored: the real path under the device root, or
    // nullopt when it is kept in memory.
    static std::optional<std::string> storagePath_np();
    // Until every image this process set is written (or at most 30 s).
    // Also run when the process exits.
    static void waitForWrites_np();

private:
    ~UIPasteboard() = default;
};
