/*
 * Defines with C linkage the strings that other code uses as the listener's registered name,
 * Darwin notification names and the panel's URL scheme; a changed notification name must change at
 * sender and observer together.
 */
#include "inkwisp_constants.h"

extern "C" {
const char inkwispactivator[] = "quennick9.inkwispactivator";
const char inkwisppanelid[] = "quennick9.inkwisppanel";
const char inkwisppanelapplyappend[] = "inkwispapply";
const char inkwisppanelhideappend[] = "inkwisphide";
const char inkwispopenoriginal[] = "quennick9.inkwispopenoriginal";
const char inkwispdidhide[] = "quennick9.inkwispdidhide";
const char inkwisppanelscheme[] = "InkWisp";
const char inkwispsettingfolder[] = "/var/mobile/Library/Preferences/InkWisp";
const char inkwispplist[] = ".plist";
const char inkwispenabled[] = "enabled";
const char inkwispimgformat[] = ".png";
}
