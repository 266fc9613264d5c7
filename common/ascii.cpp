/*
 * Tests ASCII letters and digits by range, ignoring the locale.
 */
#include "common/ascii.h"

int isAsciiAlnum(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? 1 : 0;
}
