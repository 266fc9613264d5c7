#pragma once

// 1 for 'A'..'Z', 'a'..'z' and '0'..'9', else 0. ASCII only, whatever the
// locale: URL encoding must not change with LC_CTYPE.
int isAsciiAlnum(int c);
