#pragma once
// The [Custom Tag] entries that <kel_NAME> tags run. Read under the
// configuration mutex. A part of serverConfig (server_config.h says how it
// is loaded).

#include <string>
#include <vector>

// One [Custom Tag] entry.
struct CustomTagEntry {
    std::string tagName;
    std::string libraryPath;
    std::string functionName;
    int cfx = 0;
};

struct CustomTagSettings {
    // [Custom Tag], in file order.
    std::vector<CustomTagEntry> customTags;
};

extern CustomTagSettings& customTagSettings;
