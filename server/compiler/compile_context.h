// CompileContext: the state of one compile. It holds the instruction builder,
// the slots the current tag's parser is filling, the counters and flags the
// compiled script keeps, the comments removed from the source, and what is
// needed to write the error listing: an HTML file in the temporary folder
// that shows the source up to each error, followed by the error's message
// line. A context serves exactly one compile on one thread.
#pragma once

#include <cstddef>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/vxstring.h"
#include "server/compiler/instruction_builder.h"
#include "server/core/base/html_escape.h"
#include "server/compiler/script_lexer.h"

// A comment taken out of the source before compiling, kept so that line
// numbers and the listing show the file as written.
struct RemovedComment {
    int offset = 0;        // position in the stripped text where it stood
    vxstring text;         // the characters removed (a whole line for a comment alone on it)
    int newlineCount = 0;  // line feeds in `text`
};

// Where the end scans of blocks that refuse their own nesting have already
// reported every nested opening: per text and kind of scan, the stretches
// [begin, end) they read. A block nested in such a stretch reads a part of
// the same tags, so its own scan would only report them all again: a page of
// N nested blocks would list each opening up to N times and take N scans of
// the page to do it.
struct RefusedNestingScans {
    std::map<std::pair<const char*, std::string>, std::map<int, int>> stretches;
};

struct CompileContext {
    CompileContext();
    // Frees the pending slots, closes the listing, frees what the builder holds.
    ~CompileContext();
    CompileContext(const CompileContext&) = delete;
    CompileContext& operator=(const CompileContext&) = delete;

    FILE* errorStream = nullptr;  // the listing, open from the first error on
    int lastErrorLine = -1;       // raw line of the last error whose source was listed
    int errorLine = -1;           // display line every message prints
    int tagLine = 0;              // display line of the current tag; stamped into instructions
    int failed = 0;               // any error reported: the compile produces no script
    int htmlErrors = 0;           // listing in HTML with source lines (every compile sets it)
    int listedLine = 0;           // raw lines listed so far
    int listingOffset = 0;        // source offset the listing has reached
    int errorFileEnabled = 1;
    // The charset of the page that shows the listing: its escapes follow it.
    HtmlCharset listingCharset = HtmlCharset::Latin1;
    vxstring scriptPath;
    vxstring errorFilePath;        // set once the listing is open
    int commentsUseTwoDashes = 0;  // 1: "<!--" "-->"; 0: "<!---" "--->"
    char errorPrefix[30] = {};
    char errorSuffix[20] = {};
    unsigned char isSoapService = 0;
    SlotArray pendingSlots = nullptr;
    int pendingSlotCount = 0;
    int headerStatementCount = 0;                 // statements that may write HTTP headers
    int compilingHashExpr = 0;                    // set while an #expr# of the page text compiles
    std::vector<RemovedComment> removedComments;  // in offset order
    RefusedNestingScans refusedScans;
    std::set<std::string> unknownTagsLogged;  // lower-cased "kel..." names the log has named
    int firstErrorLine = -1;                  // display line of the first message, for the log
    std::string firstErrorMessage;            // its text without HTML markup; empty: none yet
    InstructionBuilder builder;
};

// "<blink><FONT COLOR=RED>" / "</FONT></blink>" with htmlErrors, else empty.
void setErrorMarkup(CompileContext& context);
// Opens (replacing an open one) the listing file for writing, close-on-exec;
// null when it cannot be opened.
FILE* openErrorStream(CompileContext& context, const char* path);
// Called at every error before its message line: marks the compile failed,
// creates the listing at the first error, and lists the source up to the
// lexer's line (once per line).
void reportErrorAt(CompileContext& context, const ScriptLexer& lexer, const char* source);
// Lists the source lines after those already listed, up to and including
// raw line `toLine`, with removed comments put back, HTML-escaped, in one
// <PRE> block. A last line without line end is not listed.
void printSourceLines(CompileContext& context, const char* source, int fromLine, int toLine);
// 1 and the text of the first removed comment at exactly `offset`, else 0.
int findRemovedComment(const CompileContext& context, int offset, vxstring& out);
// Display line (the file's line number, from 1) of a source position.
int sourceLineOf(const CompileContext& context, int offset, int rawLine);
// A new pending array of n null slots (freeing the old one). 0 on memory.
int allocSlots(CompileContext& context, int count);
void freePendingSlots(CompileContext& context);
// Hands the pending array to the current instruction (attachSlots) and
// clears it in the context. 0 when there is no instruction.
int attachPendingSlots(CompileContext& context);

// The one writer of message lines: "N: " + prefix + text + suffix "<BR>\n",
// where the text is `format` with its "%s" replaced by the arguments and
// "%d" by int arguments. The arguments are parts of the script (tag and
// attribute names, expression texts); in an HTML listing they are escaped
// like the source lines, because run-time compiles take text from requests.
// Nothing is written when no listing is open.
void writeMessageLine(CompileContext& context, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// reportErrorAt followed by writeMessageLine: how every parser reports.
void reportCompileError(CompileContext& context, const ScriptLexer& lexer, const char* source,
                        const char* format, ...) __attribute__((format(printf, 4, 5)));
