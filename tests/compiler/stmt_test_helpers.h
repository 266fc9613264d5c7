// Helpers of the statement-tag tests: a text whose first tag is handed to one
// parser directly (as the dispatcher would hand it over), the rest compiled by
// parseBlock, and the result printed in the compile-dump form with the
// message lines of the listing.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/compiler/compile_context.h"
#include "server/compiler/compile_dump.h"
#include "server/compiler/instruction.h"
#include "server/compiler/tag_dispatcher.h"

// A parser in the form the tests call it: context, tag name, lexer, source.
using StmtParser = std::function<int(CompileContext&, const char*, ScriptLexer&, char*)>;

struct StmtParse {
    CompileContext context;
    std::vector<char> source;
    int result = 0;
    std::string listing;  // the error listing as written (no markup, no source lines)

    // The main list, then the sub definitions when there are any.
    std::string dump() const {
        std::string out;
        dumpInstructionList(context.builder.head, 0, out);
        if (context.builder.subs != nullptr) {
            out += "subs:\n";
            dumpInstructionList(context.builder.subs, 2, out);
        }
        return out;
    }
    // The message lines of the listing without their "<BR>": "2: Missing > in kelset".
    std::vector<std::string> messages() const {
        std::vector<std::string> lines;
        std::string line;
        for (char c : listing) {
            if (c != '\n') {
                line += c;
                continue;
            }
            std::string::size_type br = line.rfind("<BR>");
            if (br != std::string::npos && br + 4 == line.size()) {
                lines.push_back(line.substr(0, br));
            }
            line.clear();
        }
        return lines;
    }
};

// Runs `compile` over a private writable copy of `text` with the listing in a
// temporary file, which is read back and removed.
inline std::unique_ptr<StmtParse> runStmtParse(
    const std::string& text, int htmlErrors,
    const std::function<int(CompileContext&, ScriptLexer&, char*)>& compile) {
    std::unique_ptr<StmtParse> parsed(new StmtParse);
    parsed->source.assign(text.begin(), text.end());
    parsed->source.push_back('\0');
    char path[] = "/tmp/zarv-stmt-XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) {
        close(fd);
        openErrorStream(parsed->context, path);
    }
    parsed->context.htmlErrors = htmlErrors;
    setErrorMarkup(parsed->context);
    {
        std::unique_ptr<ScriptLexer> lexer(new ScriptLexer);
        parsed->result = compile(parsed->context, *lexer, parsed->source.data());
    }
    if (parsed->context.errorStream != nullptr) {
        std::fflush(parsed->context.errorStream);
    }
    if (fd >= 0) {
        if (FILE* file = std::fopen(path, "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
                parsed->listing.append(buffer, n);
            }
            std::fclose(file);
        }
        std::remove(path);
    }
    return parsed;
}

// Compiles `text`: its first tag goes to `parser` (as the dispatcher hands it
// over), the text after it to parseBlock in `hashMode`. htmlErrors 1 gives
// the listing of file compiles (markup and source lines).
inline std::unique_ptr<StmtParse> parseWithFirstTag(const std::string& text,
                                                    const StmtParser& parser, int hashMode = 0,
                                                    int htmlErrors = 0) {
    return runStmtParse(text, htmlErrors, [&](CompileContext& context, ScriptLexer& lexer,
                                              char* source) {
        vxstring token;
        nextToken(lexer, source, token);  // "<"
        nextToken(lexer, source, token);  // the tag name
        context.tagLine = sourceLineOf(context, lexer.tokenStart, lexer.line);
        lexer.hashMode = 0;
        if (!parser(context, token, lexer, source)) {
            return 0;
        }
        return parseBlock(context, lexer, source, hashMode);
    });
}

// The whole text through parseBlock, as a page compiles: every tag goes to
// its dispatch entry.
inline std::unique_ptr<StmtParse> parseWholeText(const std::string& text, int hashMode = 0,
                                                 int htmlErrors = 0) {
    return runStmtParse(text, htmlErrors, [&](CompileContext& context, ScriptLexer& lexer,
                                              char* source) {
        return parseBlock(context, lexer, source, hashMode);
    });
}

// The messages of a parse joined by " | ", for compact table rows.
inline std::string joinedMessages(const StmtParse& parsed) {
    std::string out;
    for (const std::string& line : parsed.messages()) {
        if (!out.empty()) {
            out += " | ";
        }
        out += line;
    }
    return out;
}
