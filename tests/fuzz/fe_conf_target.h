// Fuzz target: the front ends' "key = value" files, which the web server's
// administrator (or whoever can write there) keeps: the CGI program's
// "zarvel.conf" (';' comment lines) and the Apache module's ini file (no
// comments). The input is the file. The CGI program reads its settings from
// it and every key it knows is looked up, at the lengths the front ends use;
// the module's keys are looked up the module's way. A value found must end
// within its buffer, be no longer than asked, and carry no line end or
// trailing blank; a shorter cut of it must be its prefix; a file read for
// one look-up or held in memory gives the same.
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

// The value of `key` cut to `max`, into a buffer with a guard byte past its
// end; "" with found 0 when absent.
inline std::string valueOf(const KeyValueText& text, const char* key, size_t max, bool skipComments,
                           int& found) {
    std::vector<char> out(max + 2, '#');
    found = text.find(key, out.data(), max, skipComments);
    check(out[max + 1] == '#');
    if (!found)
        return "";
    size_t length = std::strlen(out.data());
    check(length <= max);
    return std::string(out.data(), length);
}

// A key looked up from the file, as the module does, and from the text in
// memory at the lengths the front ends ask: the same value, each cut of it
// a prefix of the whole, which carries no line end or trailing blank.
inline void lookUp(const std::string& path, const KeyValueText& text, const char* key,
                   bool skipComments) {
    const size_t kWhole = 4096;
    std::vector<char> fromFile(kWhole + 2, '#');
    int found = readKeyValue(path.c_str(), key, fromFile.data(), kWhole, skipComments);
    check(fromFile[kWhole + 1] == '#');
    int again = 0;
    const std::string whole = valueOf(text, key, kWhole, skipComments, again);
    check(again == found && (!found || whole == fromFile.data()));
    if (!whole.empty()) {
        char last = whole.back();
        check(last != '\n' && last != '\r' && last != ' ');
    }
    const size_t kCuts[] = {0, 1, 32, 100, 255, 512};
    for (size_t max : kCuts) {
        check(valueOf(text, key, max, skipComments, again) == whole.substr(0, max));
        check(again == found);
    }
}

inline int testOneInput(const uint8_t* data, size_t size) {
    const std::string path = writeScratchFile("zarvel.conf", data, size);
    KeyValueText text;
    check(text.load(path.c_str()));
    zfe::readCgiSettings(path.c_str());
    for (size_t k = 0; k < zfe::kZarvelConfKeyCount; ++k)
        lookUp(path, text, zfe::kZarvelConfKeys[k], true);
    // The Apache module's keys, in a file without comment lines.
    const char* const kModuleKeys[] = {
        "loadbalance",         "unixsocket",         "zarvserverip",
        "zarvserverport",      "zarvserverpassword", "TmpExtension",
        "EnableWapCGIHeaders", "MaxRequestBody",     "zarvserveruid"};
    for (const char* key : kModuleKeys)
        lookUp(path, text, key, false);
    return 0;
}

}  // namespace zarvfuzz::fe_conf
