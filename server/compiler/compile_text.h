// The compile half of a run-time compile of script text (kelrunscript,
// keleval: compileAndRunText). The runtime runs the result.
//
// What the runtime does with it:
//
//     CompiledText compiled;
//     if (compileScriptText(text, compiled)) {
//         pending header count += compiled.headerStatementCount;
//         run compiled.code (the list stays owned by `compiled`);
//     } else if (!compiled.errorFile.empty()) {
//         show the listing, then removeFile(compiled.errorFile);
//     }
#pragma once

#include <string>

#include "server/core/base/html_escape.h"

struct Instruction;

struct CompiledText {
    Instruction* code = nullptr;  // main list, owned: freed with the record
    Instruction* subs = nullptr;  // OP_SUB definitions, owned
    int headerStatementCount = 0;
    int isSoapService = 0;
    std::string errorFile;  // the listing of a failed compile, or empty

    CompiledText() = default;
    CompiledText(const CompiledText&) = delete;
    CompiledText& operator=(const CompiledText&) = delete;
    ~CompiledText();
};

// Compiles `text` (NUL-terminated; not changed) without hash mode and without
// comment removal. The listing is HTML with source lines, and its messages
// carry no markup. The text is copied first into a private buffer, because
// block parsers cut bodies out of their source with a temporary NUL, and a
// request's text may be shared or read-only.
// 1 when the compile succeeded, else 0 with `errorFile` when a listing was
// written (a stop without a message and running out of memory say "Syntax
// error", as for files). `out` is reset first. The listing's source lines
// are escaped for a page of `listingCharset` (the request's that shows it;
// tools without a page keep the default).
int compileScriptText(const char* text, CompiledText& out,
                      HtmlCharset listingCharset = HtmlCharset::Latin1);
