// How Foundation reports, writes and decodes, one way each as in the rest of
// the platform: a runtime condition (bad input, a file that cannot be read
// or written) is one line in the system log (CFSystemLogWrite_np,
// NSLogText_np above Core Foundation) and a failure value to the caller,
// with the reason in an optional `std::string* why` where a caller may show
// it; a programming error (a message nothing answers, an over-release)
// aborts with one line. Files are written and read through CFFile_np.h;
// images are decoded and encoded through UIImageDecodePNG_np and
// UIImageEncodePNG_np (UIImage.h).
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <CoreFoundation/CFDeviceRoot_np.h>
#include <Foundation/NSArray.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDate.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSLog.h>
#include <Foundation/NSNumber.h>
#include <Foundation/NSObjCRuntime.h>
#include <Foundation/NSPropertyList.h>
#include <Foundation/NSString.h>
#include <Foundation/NSURL.h>
