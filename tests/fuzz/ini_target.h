// Fuzz target: the INI reader and writer. The input's first line is a
// section name, its second a key, and the rest the file: the key is looked
// up (in the file and in its bytes, which must agree), the line reader and
// section parser run over every line, and the key is set and read back (the
// rewrite keeps every other line).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/compiler/script_lexer.h"
#include "server/core/base/ini_file.h"
#include "server/core/base/line_tokenizer.h"
#include "server/core/base/process_locks.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::ini {

inline int testOneInput(const uint8_t* data, size_t size) {
    static const bool ready = createProcessLocks();
    if (!ready)
        std::abort();
    // Lines are cut as the server cuts them, "##" rule included.
    setLineSegmentPairCheck(segmentPrefixCompilesAlone);
    std::string section;
    std::string rest;
    std::string key;
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t first = all.find('\n');
    if (first == std::string::npos)
        return 0;
    section = all.substr(0, first);
    size_t second = all.find('\n', first + 1);
    if (second == std::string::npos)
        return 0;
    key = all.substr(first + 1, second - first - 1);
    rest = all.substr(second + 1);
    // Names reach C-string readers: a NUL inside would only cut them.
    section.resize(std::strlen(section.c_str()));
    key.resize(std::strlen(key.c_str()));

    std::string path =
        writeScratchFile("fuzz.ini", reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
    char buffer[256];
    int length =
        getIniValue(section.c_str(), key.c_str(), "default", buffer, sizeof buffer, path.c_str());
    // The lookup over the bytes already read (the message file kept open)
    // answers as the lookup of the file.
    char fromText[256];
    if (getIniValueFromText(rest, section.c_str(), key.c_str(), "default", fromText,
                            sizeof fromText) != length ||
        std::strcmp(buffer, fromText) != 0)
        std::abort();

    if (FILE* file = std::fopen(path.c_str(), "re")) {
        std::string line;
        std::string name;
        for (;;) {
            int more = readIniLine(file, line);
            parseIniSection(line.c_str(), name);
            if (more < 0)
                break;
        }
        std::fclose(file);
    }

    if (!key.empty() && key.find('=') == std::string::npos &&
        putIniValue(section.c_str(), key.c_str(), "fuzz value", path.c_str())) {
        char back[256];
        getIniValue(section.c_str(), key.c_str(), "", back, sizeof back, path.c_str());
    }
    clearScratch();
    return 0;
}

}  // namespace zarvfuzz::ini
