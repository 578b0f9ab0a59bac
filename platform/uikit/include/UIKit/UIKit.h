// How UIKit reports, writes and decodes, one way each as in the rest of the
// platform: a runtime condition (bad input, a file that cannot be read or
// written) is one line in the system log (CFSystemLogWrite_np, NSLogText_np
// above Core Foundation) and a failure value to the caller, with the reason
// in an optional `std::string* why` where a caller may show it; a
// programming error (a message nothing answers, an over-release) aborts with
// one line. Files are written and read through CFFile_np.h; images are
// decoded and encoded through UIImageDecodePNG_np and UIImageEncodePNG_np
// (UIImage.h). The PNG codec is UIKit's own, over libspng, with the size
// limits.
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
