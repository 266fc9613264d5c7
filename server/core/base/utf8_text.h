// Texts that must go out as UTF-8 whatever charset the page was saved in:
// a text that is not valid UTF-8 is taken as Latin-1 (the charset of a page
// that names none), each of its bytes one letter.
#pragma once

#include <cstddef>
#include <string>

// The length of the valid UTF-8 sequence at p (a byte of 128 or above), of
// which `left` bytes are there to read, or 0: no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut short.
std::size_t utf8SequenceLength(const unsigned char* p, std::size_t left);

// Whether the bytes are valid UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short.
bool isValidUtf8(const char* bytes, std::size_t length);

// Appends the bytes as they are when they are valid UTF-8, else every byte
// of 128 and above as the UTF-8 of its Latin-1 letter.
void appendAsUtf8(const char* bytes, std::size_t length, std::string& out);

// Makes the text valid UTF-8 in place: the valid sequences stay, every other
// byte of 128 and above becomes its Latin-1 letter. A valid text is left as
// it is.
void repairUtf8(std::string& text);
