// Fuzz target: the front ends' "key = value" files, which the web server's
// administrator (or whoever can write there) keeps: the CGI program's
// "zarvel.conf" (';' comment lines) and the Apache module's ini file (no
// comments). The input is the file. The CGI program reads its settings from
// it and every key it knows is looked up, at the lengths the front ends use;
// the module's keys are looked up the module's way. A value found must end
// within its buffer, be no longer than asked, and, when not cut, carry no
// line end or trailing blank; a file read whole or looked up from memory gives the same.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontends/cgi/zarvel.h"
#include "frontends/key_value_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::fe_conf {

inline void check(bool condition) {
    if (!condition)
        std::abort();
}

// One look-up into a buffer with a guard byte past its end.
inline void lookUp(const std::string& path, const KeyValueText& text, const char* key, size_t max,
                   bool skipComments) {
    std::vector<char> out(max + 2, '#');
    int found = readKeyValue(path.c_str(), key, out.data(), max, skipComments);
    check(out[max + 1] == '#');
    std::vector<char> again(max + 1, '#');
    check(text.find(key, again.data(), max, skipComments) == found);
    if (!found)
        return;
    size_t length = std::strlen(out.data());
    check(length <= max && std::strcmp(out.data(), again.data()) == 0);
    // Blanks and line ends go before the value is cut to the length asked.
    if (length > 0 && length < max) {
        char last = out[length - 1];
        check(last != '\n' && last != '\r' && last != ' ');
    }
}

inline int testOneInput(const uint8_t* data, size_t size) {
    const std::string path = writeScratchFile("zarvel.conf", data, size);
    KeyValueText text;
    check(text.load(path.c_str()));
    zfe::readCgiSettings(path.c_str());
    const size_t kLengths[] = {0, 1, 32, 255, 512, 4096};
    for (size_t k = 0; k < zfe::kZarvelConfKeyCount; ++k) {
        for (size_t max : kLengths)
            lookUp(path, text, zfe::kZarvelConfKeys[k], max, true);
    }
    // The Apache module's keys, each value cut at 100 characters.
    const char* const kModuleKeys[] = {
        "loadbalance",         "unixsocket",         "zarvserverip",
        "zarvserverport",      "zarvserverpassword", "TmpExtension",
        "EnableWapCGIHeaders", "MaxRequestBody",     "zarvserveruid"};
    for (const char* key : kModuleKeys)
        lookUp(path, text, key, 100, false);
    return 0;
}

}  // namespace zarvfuzz::fe_conf
