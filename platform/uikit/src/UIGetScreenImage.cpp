/*
 * Gets the screen's image from the provider last set, or gives null while none is set.
 */
#include <UIKit/UIGetScreenImage.h>
#include <UIKit/UIKitHost_np.h>

namespace {

std::function<UIImage*()>& provider()
{
    static auto* p = new std::function<UIImage*()>;
    return *p;
}

} // namespace

id _UICreateScreenUIImage(void) { return provider() ? provider()() : nullptr; }

void UISetScreenImageProvider_np(std::function<UIImage*()> screen) { provider() = std::move(screen); }
