#include "server/compiler/author_hints.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "server/core/base/log.h"

namespace {

// Where the current tag stands: the script's path and the tag's line.
std::string tagPlace(const CompileContext& context) {
    std::string place = context.scriptPath.empty()
                            ? std::string("a text compiled at run time")
                            : std::string(static_cast<const char*>(context.scriptPath));
    return place + " line " + std::to_string(context.tagLine);
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

void logUnknownTag(CompileContext& context, const char* name) {
    if (name == nullptr)
        return;
    try {
        if (!context.unknownTagsLogged.insert(lowerCase(name)).second)
            return;
        std::string line = std::string("Warning: <") + name + "> in " + tagPlace(context) +
                           " is not a known tag; the page shows it as text";
        add_module_log(LOG_LEVEL_INFO, nullptr, line.c_str());
    } catch (const std::bad_alloc&) {
        // The line is help only: the compile goes on without it.
    }
}

void logSetVariableHint(CompileContext& context, const char* variable, const char* next) {
    if (variable == nullptr || next == nullptr)
        return;
    next += std::strspn(next, " \t\r\n");
    if (next[0] != '.' && next[0] != '[')
        return;
    try {
        // The rest of the word as the author wrote it: up to a blank, "=" or
        // the tag's end.
        std::string written =
            std::string(variable) + std::string(next, std::strcspn(next, " \t\r\n=<>"));
        std::string line =
            std::string("Error: Missing = after variable in kelset, in ") + tagPlace(context) +
            ": the variable is read as one word, so " +
            "a variable with a member or an index is written between # signs: " + "<kelset #" +
            written + "# = ...>";
        add_module_log(LOG_LEVEL_ERROR, nullptr, line.c_str());
    } catch (const std::bad_alloc&) {
        // The line is help only: the compile error itself is reported.
    }
}
