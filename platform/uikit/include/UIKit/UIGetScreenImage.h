// The screen as the user sees it, as an image. Where it comes from is the
// host's to say (UISetScreenImageProvider_np, UIKitHost_np.h).
#pragma once

#include <UIKit/UIImage.h>

// A new UIImage of the whole screen as shown now, owned by the caller (count
// one; the caller releases it), or nil when there is no screen to read.
extern "C" id _UICreateScreenUIImage(void);
