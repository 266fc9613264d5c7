// Plain helpers on C strings used across the server, the mask test behind
// IsMasked and form validation's _MASK fields, and the card-number check
// behind ValidateCC.
#pragma once

#include <cstddef>
#include <string>

class vxstring;

// ---------------------------------------------------------------------------
// C-string helpers. A null text reads as "".

// First place in haystack where needle occurs, both compared upper-cased
// (toupper); null when absent or longer than the haystack. An empty needle
// matches at the start.
const char* str_str(const char* haystack, const char* needle);
char* str_str(char* haystack, const char* needle);
int str_icmp(const char* a, const char* b);            // strcasecmp
size_t stringLength(const char* s);                    // strlen
char* stringCopy(char* dst, const char* src);          // strcpy, returns dst
char* stringAppend(char* dst, const char* src);        // strcat, returns dst
void* mymemcpy(void* dst, const void* src, size_t n);  // memmove: ranges may overlap

// Copies source into a buffer of `size` bytes, never more than size - 1
// characters; the last byte and the byte after the copied text are always
// NUL. A null source gives the empty text; a size of 0 writes nothing.
void copyStringBounded(char* destination, std::size_t size, const char* source);

// Heap C-string fields of records (malloc'ed, freed with free).
// Replaces *field by a heap copy of text, freeing the old one. A null text
// leaves the field unchanged. 1, or 0 when memory is exhausted (the field is
// then unchanged).
int setMallocString(char** field, const char* text);
// Appends text to *field (as setMallocString when the field is null).
// 1, or 0 when memory is exhausted (the field is then unchanged).
int appendMallocString(char** field, const char* text);

// ---------------------------------------------------------------------------
// Masks. Classes: "0" a digit, "A" a letter or digit, "C" a printable byte
// (32..126 or 128 up), "Z" a letter (all ASCII); "?", "a", "c", "z" a run of
// zero or more of the same classes; a backslash makes the next mask
// character a literal; any other character matches itself (case-sensitive).
// Mask and text must be used up together.
//
// Masks come from submitted form fields, so the matcher runs in at most
// mask length x text length steps instead of backtracking through the runs.

// 1 when the whole text matches the whole mask, else 0.
int matchMask(const char* mask, const char* text);
// masks separated by "|": 1 as soon as one matches.
int matchMaskList(const char* masks, const char* text);
// Takes the item of a comma-separated list of mask lists that starts at
// position (two commas in a row stand for one comma inside the item),
// sets *next past the item and its separating comma, and returns 1 for an
// empty item, else matchMaskList(item, text).
int matchNextListMask(const char* position, const char* text, const char** next);

// ---------------------------------------------------------------------------
// Card numbers (spaces, tabs and "-" removed by the caller): 0 when the
// number is not 15 or 16 digits or fails the mod-10 check; else its group:
// 1 for 15 digits beginning with "3", 2 beginning with "4", 3 with "5",
// 4 with "6011", 9 for any other beginning. Any character other than a
// digit gives 0.
int checkCardNumber(const char* digits);

// printf into a text of any length, sized from what the format makes (a
// mask may ask for any precision, "%f" of a large double runs to hundreds of
// digits, a log line holds a whole path); empty when the format fails.
std::string printfText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text without the blanks and tabs at its ends.
std::string trimBlanks(const std::string& text);

// ---------------------------------------------------------------------------
// Runtime helpers.

// Every byte replaced by its toupper value.
void toUpperInPlace(char* text);
