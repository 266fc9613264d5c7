#pragma once

#include "common/vxstring.h"

// How an escape treats the bytes of 128 and above, which depends on the
// charset the page is sent with. Latin1: every such byte is a letter of its
// own (pages without a charset, or with any other one). Utf8: a valid UTF-8
// sequence is one letter and goes out as it stands. The bytes cannot tell
// which: some Latin-1 byte pairs are valid UTF-8 too.
enum class HtmlCharset { Latin1, Utf8 };

// Utf8 when the Content-Type names the parameter charset=utf-8 (name and
// value in any case, the value quoted or not; "utf8" is the same charset to
// a browser), else Latin1.
HtmlCharset htmlCharsetOfContentType(const char* contentType);

// Replaces out by the text escaped for HTML: "<", ">", the double and the
// single quote, "&" and the grave accent become entities, the Latin-1
// letters 180-220 and 224-255 and the signs 160, 161, 163, 165 and 169
// numeric references, carriage returns are dropped and every other byte is
// kept. With Utf8 a valid UTF-8 sequence is kept whole and every other
// byte of 128 and above becomes a numeric reference (its Latin-1 letter),
// so the result is valid UTF-8. With wrap set the result is enclosed in
// "<PRE>" and "</PRE>". Returns 1.
int htmlEscapeText(vxstring& out, const char* text, int wrap, HtmlCharset charset);
