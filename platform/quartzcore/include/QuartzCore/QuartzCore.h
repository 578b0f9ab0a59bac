// How QuartzCore reports, writes and decodes, one way each as in the rest of
// the platform: a runtime condition (bad input, a file that cannot be read
// or written) is one line in the system log (CFSystemLogWrite_np,
// NSLogText_np above Core Foundation) and a failure value to the caller,
// with the reason in an optional `std::string* why` where a caller may show
// it; a programming error (a message nothing answers, an over-release)
// aborts with one line. Files are written and read through CFFile_np.h;
// images are decoded and encoded through UIImageDecodePNG_np and
// UIImageEncodePNG_np (UIImage.h). A layer too large to render is logged and
// gives an empty buffer.
#pragma once

#include <CoreGraphics/CGColor.h>
#include <CoreGraphics/CGGeometry_np.h>
#include <CoreGraphics/CGImage.h>
#include <QuartzCore/CABlend.h>
#include <QuartzCore/CAFilter.h>
#include <QuartzCore/CALayer.h>
#include <QuartzCore/CARenderer.h>
