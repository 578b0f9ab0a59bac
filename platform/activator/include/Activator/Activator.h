// How the action library reports, writes and decodes, one way each as in the
// rest of the platform: a runtime condition (bad input, a file that cannot
// be read or written) is one line in the system log (CFSystemLogWrite_np,
// NSLogText_np above Core Foundation) and a failure value to the caller,
// with the reason in an optional `std::string* why` where a caller may show
// it; a programming error (a message nothing answers, an over-release)
// aborts with one line. Files are written and read through CFFile_np.h;
// images are decoded and encoded through UIImageDecodePNG_np and
// UIImageEncodePNG_np (UIImage.h). A listener description that cannot be
// read is logged and skipped.
#pragma once

#include <Activator/LAActivator.h>
#include <Activator/LAEvent.h>
#include <Activator/LAListener.h>
