// The screen as the user sees it, as an image.
#pragma once

#include <UIKit/UIImage.h>

#include <functional>

// A new UIImage of the whole screen as shown now, owned by the caller (count
// one; the caller releases it), or nil when there is no screen to read.
extern "C" id _UICreateScreenUIImage(void);

// Hosts and tests: what _UICreateScreenUIImage returns. The provider hands
// over an image owned by the caller (count one) or nil. An empty function
// removes it, and the screenshot then fails (nil).
void UISetScreenImageProvider_np(std::function<UIImage*()> provider);
