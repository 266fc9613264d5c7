// The front ends' configuration files: lines of "key = value".
#pragma once

#include <cstddef>
#include <string>

// A configuration file read into memory once (a CGI program runs once per
// request, so every open and read of its settings counts), then looked up
// as readKeyValue below describes.
class KeyValueText {
public:
    // One open and, for a regular file, one read. False when the file cannot
    // be opened or read.
    bool load(const char* file);
    // As readKeyValue, on the text loaded.
    int find(const char* key, char* out, size_t max, bool skipComments) const;

private:
    std::string text_;
};

// Copies into `out` (room for max + 1 bytes) the value of the first line
// that holds `key` anywhere before its end (case ignored) and an "=", with
// blanks after the "=" and line-end characters and spaces at the end
// removed, cut to `max` characters. Lines are read in pieces of at most
// 1023 characters, each searched on its own. With skipComments, lines whose
// first non-blank character is ';' are passed over. 1 when found, else 0
// (a missing file too).
int readKeyValue(const char* file, const char* key, char* out, size_t max, bool skipComments);
