// Compiling a script text straight through parseBlock on a CompileContext of
// its own, for the tests of the dispatcher, the stand-in parsers, hash mode,
// tracing and the block limits. The error listing goes to a private
// temporary file that is read back and removed.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "server/compiler/compile_context.h"
#include "server/compiler/chain_printer.h"
#include "server/compiler/compile_dump.h"
#include "server/compiler/instruction.h"
#include "server/compiler/tag_dispatcher.h"

struct ParsedText {
    CompileContext context;
    std::vector<char> source;  // the writable text the compile ran over
    int result = 0;
    std::string listing;       // what the compile wrote into its error listing

    const Instruction* list() const { return context.builder.head; }
    const Instruction* subs() const { return context.builder.subs; }
    // The main list in the form of the compile-dump tool.
    std::string dump() const {
        std::string out;
        dumpInstructionList(list(), 0, out);
        return out;
    }
};

// htmlErrors 1 gives the listing of file compiles (markup and source lines);
// 0 gives bare message lines after an empty line.
inline std::unique_ptr<ParsedText> parseText(const std::string& text, int hashMode,
                                             int htmlErrors = 0) {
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
        ScriptLexer lexer;
        parsed->result = parseBlock(parsed->context, lexer, parsed->source.data(), hashMode);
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

// The opcodes of a list, in order, without nested lists.
inline std::vector<int> opcodesOf(const Instruction* list) {
    std::vector<int> opcodes;
    for (; list != nullptr; list = list->next) {
        opcodes.push_back(list->opcode);
    }
    return opcodes;
}
