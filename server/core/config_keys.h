#pragma once
// The keys of "zarvsvr.conf" the server reads, section by section: the one
// table of them. The loader reads a key only when it is listed here, and
// docs/configuration.md gives each one its type, default and meaning (a unit
// test holds the table and that page together).
//
// A row that names a field of the record is read by the load itself, in
// table order, by the row's rule, and the field starts each load from its
// initializer in its group's header (server/core/settings/). So a plain key
// is its row here, its field in its group's header, the code that reads it
// and its entry on the page. The other rows are read by config_load.cpp's
// own code: the numbered lists, keys read only when another is given, keys
// whose reading starts something, keys that keep their value over a reload,
// and keys read elsewhere.

#include <cstddef>
#include <string>

struct ServerConfig;

// How the load reads a row's key into its field.
enum class ConfigRead : unsigned char {
    ByHand,         // read by config_load.cpp's own code, or elsewhere
    Int,            // like "%d": a value that does not begin with a number keeps the field
    StrtolInt,      // like strtol: a present value that is not a number gives 0
    PositiveInt,    // like "%d", and a value of 0 or below keeps the field
    Text,           // the value as it stands, empty when absent
    TextIfPresent,  // the value, only when present
    PathIfPresent,  // the value as a path (backslashes to "/", one trailing "/" off), when present
};

struct ConfigKeyName {
    const char* section;
    // A name ending in "%d" is a numbered key: "TmpLogicalPath%d" stands for
    // TmpLogicalPath1, TmpLogicalPath2, ...
    const char* key;
    ConfigRead read = ConfigRead::ByHand;
    int ServerConfig::*intField = nullptr;           // for Int, StrtolInt, PositiveInt
    std::string ServerConfig::*textField = nullptr;  // for Text, TextIfPresent, PathIfPresent

    constexpr ConfigKeyName(const char* s, const char* k) : section(s), key(k) {}
    constexpr ConfigKeyName(const char* s, const char* k, ConfigRead r, int ServerConfig::*field)
        : section(s), key(k), read(r), intField(field) {}
    constexpr ConfigKeyName(const char* s, const char* k, ConfigRead r,
                            std::string ServerConfig::*field)
        : section(s), key(k), read(r), textField(field) {}
};

extern const ConfigKeyName kServerConfigKeys[];
extern const size_t kServerConfigKeyCount;

// Whether the table lists the key of that section (names compared without
// regard to case, as the file is read): a numbered key matches its "%d"
// entry followed by digits.
bool isServerConfigKey(const char* section, const char* key);
