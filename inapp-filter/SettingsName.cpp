#include "FilterModule.h"

#include <Foundation/NSString.h>

bool isSettingsName(const NSString* bundleIdentifier)
{
    const std::string& text = bundleIdentifier->str();
    return !text.empty() && text.find('/') == std::string::npos && text.find('\0') == std::string::npos
        && text != "." && text != "..";
}
