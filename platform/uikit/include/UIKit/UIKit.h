// UIKit reports, writes files and decodes images as every layer of the
// platform does (CONTRIBUTING.md, "Errors, files and images"). The PNG codec
// is UIKit's own, over libspng, with the size limits.
#pragma once

#include <UIKit/UIColor.h>
#include <UIKit/UIImage.h>
#include <UIKit/UIScreen.h>
#include <UIKit/UIView.h>
#include <UIKit/UIWindow.h>

#if __has_include(<UIKit/UIApplication.h>)
#include <UIKit/UIApplication.h>
#endif
#if __has_include(<UIKit/UIPasteboard.h>)
#include <UIKit/UIPasteboard.h>
#endif
#if __has_include(<UIKit/UIGetScreenImage.h>)
#include <UIKit/UIGetScreenImage.h>
#endif
