// The names both plug-ins and the drawing panel share: the action's listener
// name, the panel's identity, the four notification names and the per-app
// files. Both plug-ins export every one under exactly this name. Each has a
// literal of the same text beside it, so code can write CFSTR(INKWISPDIDHIDE)
// and the two can never differ.
#pragma once

#define INKWISP_EXPORT __attribute__((visibility("default")))

#define INKWISPACTIVATOR "quennick9.inkwispactivator"
#define INKWISPPANELID "quennick9.inkwisppanel"
#define INKWISPPANELAPPLYAPPEND "inkwispapply"
#define INKWISPPANELHIDEAPPEND "inkwisphide"
#define INKWISPOPENORIGINAL "quennick9.inkwispopenoriginal"
#define INKWISPDIDHIDE "quennick9.inkwispdidhide"
#define INKWISPPANELSCHEME "InkWisp"
#define INKWISPSETTINGFOLDER "/var/mobile/Library/Preferences/InkWisp"
#define INKWISPPLIST ".plist"
#define INKWISPENABLED "enabled"
#define INKWISPIMGFORMAT ".png"

extern "C" {
INKWISP_EXPORT extern const char inkwispactivator[];
INKWISP_EXPORT extern const char inkwisppanelid[];
INKWISP_EXPORT extern const char inkwisppanelapplyappend[];
INKWISP_EXPORT extern const char inkwisppanelhideappend[];
INKWISP_EXPORT extern const char inkwispopenoriginal[];
INKWISP_EXPORT extern const char inkwispdidhide[];
INKWISP_EXPORT extern const char inkwisppanelscheme[];
INKWISP_EXPORT extern const char inkwispsettingfolder[];
INKWISP_EXPORT extern const char inkwispplist[];
INKWISP_EXPORT extern const char inkwispenabled[];
INKWISP_EXPORT extern const char inkwispimgformat[];
}
