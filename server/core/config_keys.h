#pragma once
// The keys of "zarvsvr.conf" the server reads, section by section: the one
// table of them. The loader reads a key only when it is listed here, and
// docs/configuration.md gives each one its type, default and meaning (a unit
// test holds the table and that page together), so a new key goes into the
// table, the loader and the page at once.

#include <cstddef>

struct ConfigKeyName {
    const char* section;
    // A name ending in "%d" is a numbered key: "TmpLogicalPath%d" stands for
    // TmpLogicalPath1, TmpLogicalPath2, ...
    const char* key;
};

extern const ConfigKeyName kServerConfigKeys[];
extern const size_t kServerConfigKeyCount;

// Whether the table lists the key of that section (names compared without
// regard to case, as the file is read): a numbered key matches its "%d"
// entry followed by digits.
bool isServerConfigKey(const char* section, const char* key);
