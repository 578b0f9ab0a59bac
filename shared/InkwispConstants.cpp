/*
 * Defines the shared strings from their macros; the header's extern declarations must come first,
 * because a const array in C++ is otherwise private to its own source file.
 */
#include "InkwispConstants.h"

extern "C" {
const char inkwispactivator[] = INKWISPACTIVATOR;
const char inkwisppanelid[] = INKWISPPANELID;
const char inkwisppanelapplyappend[] = INKWISPPANELAPPLYAPPEND;
const char inkwisppanelhideappend[] = INKWISPPANELHIDEAPPEND;
const char inkwispopenoriginal[] = INKWISPOPENORIGINAL;
const char inkwispdidhide[] = INKWISPDIDHIDE;
const char inkwisppanelscheme[] = INKWISPPANELSCHEME;
const char inkwispsettingfolder[] = INKWISPSETTINGFOLDER;
const char inkwispplist[] = INKWISPPLIST;
const char inkwispenabled[] = INKWISPENABLED;
const char inkwispimgformat[] = INKWISPIMGFORMAT;
}
