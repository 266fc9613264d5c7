#pragma once

#include "common/vxstring.h"

// Replaces out by the text escaped for HTML: "<", ">", double quote, "&" and
// the grave accent become entities, the Latin-1 letters 180-220 and 224-255
// and the signs 160, 161, 163, 165 and 169 numeric references, carriage
// returns are dropped and every other byte is kept. With wrap set the result
// is enclosed in "<PRE>" and "</PRE>". Returns 1.
int htmlEscapeText(vxstring& out, const char* text, int wrap);
