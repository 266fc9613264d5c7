#include "frontends/key_value_file.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool isCommentLine(const char* line) {
    while (*line == ' ' || *line == '\t')
        ++line;
    return *line == ';';
}

}  // namespace

int readKeyValue(const char* file, const char* key, char* out, size_t max, bool skipComments) {
    FILE* f = std::fopen(file, "r");
    if (f == nullptr)
        return 0;
    char line[1024];
    size_t keyLength = std::strlen(key);
    int found = 0;
    while (!found && std::fgets(line, sizeof line, f)) {
        if (skipComments && isCommentLine(line))
            continue;
        bool hasKey = false;
        for (const char* s = line; *s && !hasKey; ++s)
            hasKey = strncasecmp(s, key, keyLength) == 0;
        const char* eq = std::strchr(line, '=');
        if (!hasKey || eq == nullptr)
            continue;
        const char* value = eq + 1;
        while (*value == ' ' || *value == '\t')
            ++value;
        std::string text(value);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        if (text.size() > max)
            text.resize(max);
        std::memcpy(out, text.c_str(), text.size() + 1);
        found = 1;
    }
    std::fclose(f);
    return found;
}
