// Foundation reports, writes files and decodes images as every layer of the
// platform does (CONTRIBUTING.md, "Errors, files and images").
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
