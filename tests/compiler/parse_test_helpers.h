// Compiling a script text through parseBlock on a CompileContext of its own,
// for the tests of the dispatcher, the tag parsers, hash mode, tracing and
// the block limits: the whole text as a page compiles, or its first tag
// handed to one parser directly (as the dispatcher would hand it over) and
// the rest to parseBlock. The error listing goes to a private temporary file
// that is read back and removed.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/compiler/chain_printer.h"
#include "server/compiler/compile_context.h"
#include "server/compiler/compile_dump.h"
#include "server/compiler/instruction.h"
#include "server/compiler/tag_dispatcher.h"

// A parser in the form the dispatcher calls it.
using TagParser = std::function<int(TagParse&)>;

struct ParsedText {
    CompileContext context;
    std::vector<char> source;  // the writable text the compile ran over
    int result = 0;
    std::string listing;  // what the compile wrote into its error listing

    const Instruction* list() const { return context.builder.head; }
    const Instruction* subs() const { return context.builder.subs; }
    // The main list in the form of the compile-dump tool.
    std::string listDump() const {
        std::string out;
        dumpInstructionList(list(), 0, out);
        return out;
    }
    // The main list, then the sub definitions when there are any.
    std::string dump() const {
        std::string out = listDump();
        if (subs() != nullptr) {
            out += "subs:\n";
            dumpInstructionList(subs(), 2, out);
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
// temporary file. htmlErrors 1 gives the listing of file compiles (markup and
// source lines); 0 gives bare message lines after an empty line.
inline std::unique_ptr<ParsedText> runParse(
    const std::string& text, int htmlErrors,
    const std::function<int(CompileContext&, ScriptLexer&, char*)>& compile) {
    std::unique_ptr<ParsedText> parsed(new ParsedText);
    parsed->source.assign(text.begin(), text.end());
    parsed->source.push_back('\0');
    char path[] = "/tmp/zarv-parse-XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) {
        close(fd);
        openErrorStream(parsed->context, path);
    }
    parsed->context.htmlErrors = htmlErrors;
    setErrorMarkup(parsed->context);
    {
        // Off the stack: the block-limit tests run this on a worker's stack.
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

// The whole text through parseBlock in `hashMode`, as a page compiles: every
// tag goes to its dispatch entry.
inline std::unique_ptr<ParsedText> parseText(const std::string& text, int hashMode = 0,
                                             int htmlErrors = 0) {
    return runParse(text, htmlErrors,
                    [&](CompileContext& context, ScriptLexer& lexer, char* source) {
                        return parseBlock(context, lexer, source, hashMode);
                    });
}

// Compiles `text`: its first tag goes to `parser` (as the dispatcher hands it
// over, with the opcode and mode of the tag's entry and hash mode 0), the
// text after it to parseBlock in `hashMode`.
inline std::unique_ptr<ParsedText> parseWithFirstTag(const std::string& text,
                                                     const TagParser& parser, int hashMode = 0,
                                                     int htmlErrors = 0) {
    return runParse(text, htmlErrors,
                    [&](CompileContext& context, ScriptLexer& lexer, char* source) {
                        vxstring token;
                        nextToken(lexer, source, token);  // "<"
                        nextToken(lexer, source, token);  // the tag name
                        context.tagLine = sourceLineOf(context, lexer.tokenStart, lexer.line);
                        lexer.hashMode = 0;
                        const TagDispatchEntry* entry = findTagEntry(token);
                        TagParse parse{context,
                                       lexer,
                                       source,
                                       token,
                                       0,
                                       entry != nullptr ? entry->opcode : 0,
                                       entry != nullptr ? entry->mode : 0,
                                       0};
                        if (!parser(parse)) {
                            return 0;
                        }
                        return parseBlock(context, lexer, source, hashMode);
                    });
}

// The opcodes of a list, in order, without nested lists.
inline std::vector<int> opcodesOf(const Instruction* list) {
    std::vector<int> opcodes;
    for (; list != nullptr; list = list->next) {
        opcodes.push_back(list->opcode);
    }
    return opcodes;
}

// The messages of a parse joined by " | ", for compact table rows.
inline std::string joinedMessages(const ParsedText& parsed) {
    std::string out;
    for (const std::string& line : parsed.messages()) {
        if (!out.empty()) {
            out += " | ";
        }
        out += line;
    }
    return out;
}
