// Header texts as RFC 2047 encoded words: the text is cut into words only
// between two characters of its charset, so that each word decodes on its
// own, and the words go on folded lines that keep within 76 characters.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// "=?charset?B?" + the base64 of the text + "?=": one word, of any length.
std::string encodeHeaderWord(const std::string& charset, const std::string& text);
// The text as encoded words of at most 75 characters on folded lines of at
// most lineLimit (76: RFC 2047), the first of which holds firstColumn
// characters before the first word; no character of the charset is cut
// between two words.
std::string encodeHeaderWords(const std::string& charset, const std::string& text,
                              std::size_t firstColumn = 1, std::size_t lineLimit = 76);
// Whether a header text must go as encoded words: it holds a byte of 0x80
// or above, or an escape (ISO-2022-JP is 7-bit text with escapes).
bool needsEncodedWords(const std::string& text);
// The text cut into the pieces no word boundary may cut: its characters in
// its charset (and in ISO-2022-JP its escape sequences).
std::vector<std::string> charsetCharacters(const std::string& charset, const std::string& text);
