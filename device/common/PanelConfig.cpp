/*
 * Stores the panel's three switches as property list booleans, with read and write using the same
 * keys.
 */
#include "PanelConfig.h"

#include "Plist.h"

namespace simdev {

PanelConfig PanelConfig::read(const std::string& path)
{
    PanelConfig config;
    Plist plist = Plist::readFile(path);
    // A switch that yields no boolean counts as false, the same as the default. The key here is
    // shorter than the field's name.
    config.useStrokesFile = plistBool(plistItem(plist.get(), "strokes")).value_or(false);
    config.clear = plistBool(plistItem(plist.get(), "clear")).value_or(false);
    config.stay = plistBool(plistItem(plist.get(), "stay")).value_or(false);
    return config;
}

CFExpected_np<> PanelConfig::write(const std::string& path) const
{
    Plist plist = Plist::dictionary();
    plist.setBool("strokes", useStrokesFile);
    plist.setBool("clear", clear);
    plist.setBool("stay", stay);
    return plist.writeFile(path);
}

} // namespace simdev
