#include "server/compiler/compile_context.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "server/core/base/html_escape.h"
#include "server/compiler/expr_chain.h"
#include "server/core/base/file_utils.h"
#include "server/core/temp_dir.h"
#include "server/core/base/string_helpers.h"

namespace {

const char kHtmlErrorPrefix[] = "<blink><FONT COLOR=RED>";
const char kHtmlErrorSuffix[] = "</FONT></blink>";

void writeText(FILE* stream, const char* text, std::size_t length) {
    if (length > 0) {
        std::fwrite(text, 1, length, stream);
    }
}

// Appends a part taken from the script: escaped in an HTML listing.
void appendScriptPart(const CompileContext& context, std::string& out, const char* part) {
    if (part == nullptr) {
        return;
    }
    if (context.htmlErrors == 0) {
        out += part;
        return;
    }
    vxstring escaped;
    htmlEscapeText(escaped, part, 0, context.listingCharset);
    out.append(static_cast<const char*>(escaped), static_cast<std::size_t>(escaped.length()));
}

// The message text: `format` with "%s" (script parts, escaped in an HTML
// listing unless `plain`), "%d" and "%%".
std::string formatMessage(const CompileContext& context, const char* format, va_list args,
                          bool plain = false) {
    std::string text;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%' || p[1] == '\0') {
            text += *p;
            continue;
        }
        ++p;
        if (*p == 's') {
            const char* part = va_arg(args, const char*);
            if (plain) {
                text += part != nullptr ? part : "";
            } else {
                appendScriptPart(context, text, part);
            }
        } else if (*p == 'd') {
            text += std::to_string(va_arg(args, int));
        } else {
            text += *p;  // "%%" and anything unexpected print as the character
        }
    }
    return text;
}

void writeMessageLineV(CompileContext& context, const char* format, va_list args) {
    if (context.firstErrorMessage.empty()) {
        // The log names the first error of a failed compile, as text.
        va_list copy;
        va_copy(copy, args);
        try {
            context.firstErrorMessage = formatMessage(context, format, copy, true);
        } catch (...) {
            va_end(copy);
            throw;
        }
        va_end(copy);
        context.firstErrorLine = context.errorLine;
    }
    if (context.errorStream == nullptr) {
        return;
    }
    std::string text = formatMessage(context, format, args);
    std::fprintf(context.errorStream, "%d: %s", context.errorLine, context.errorPrefix);
    writeText(context.errorStream, text.data(), text.size());
    std::fprintf(context.errorStream, "%s<BR>\n", context.errorSuffix);
}

// Creates the listing at the first error, in the "/temp" folder under a
// fresh "zarv%x" name made exclusively by the file helpers.
void openListingIfNeeded(CompileContext& context) {
    if (context.errorStream != nullptr || context.errorFileEnabled == 0) {
        return;
    }
    std::string logical;
    std::string physical;
    if (!makeTempFile(logical, physical)) {
        return;
    }
    if (openErrorStream(context, physical.c_str()) == nullptr) {
        removeIfExists(physical.c_str());
    }
}

}  // namespace

CompileContext::CompileContext() {
    setErrorMarkup(*this);
}

CompileContext::~CompileContext() {
    freePendingSlots(*this);
    if (errorStream != nullptr) {
        closeFile(errorStream);
        errorStream = nullptr;
    }
}

void setErrorMarkup(CompileContext& context) {
    copyStringBounded(context.errorPrefix, sizeof context.errorPrefix,
                      context.htmlErrors ? kHtmlErrorPrefix : "");
    copyStringBounded(context.errorSuffix, sizeof context.errorSuffix,
                      context.htmlErrors ? kHtmlErrorSuffix : "");
}

FILE* openErrorStream(CompileContext& context, const char* path) {
    if (context.errorStream != nullptr) {
        closeFile(context.errorStream);
        context.errorStream = nullptr;
    }
    FILE* stream = openFile(path, "w");
    if (stream != nullptr) {
        context.errorStream = stream;
        context.errorFilePath = path;
    }
    return stream;
}

int sourceLineOf(const CompileContext& context, int offset, int rawLine) {
    int line = rawLine + 1;
    for (const RemovedComment& comment : context.removedComments) {
        if (comment.offset >= offset) {
            break;
        }
        line += comment.newlineCount;
    }
    return line;
}

int findRemovedComment(const CompileContext& context, int offset, vxstring& out) {
    for (const RemovedComment& comment : context.removedComments) {
        if (comment.offset > offset) {
            break;
        }
        if (comment.offset == offset) {
            out = comment.text;
            return 1;
        }
    }
    return 0;
}

void printSourceLines(CompileContext& context, const char* source, int /*fromLine*/, int toLine) {
    if (context.errorStream == nullptr || source == nullptr) {
        return;
    }
    const std::vector<RemovedComment>& comments = context.removedComments;
    // The first comment at or after the point the listing has reached.
    auto nextComment = std::lower_bound(
        comments.begin(), comments.end(), context.listingOffset,
        [](const RemovedComment& comment, int offset) { return comment.offset < offset; });
    std::string line;
    int written = 0;
    int position = context.listingOffset;
    // The current line's "\n", or the text's end; -1: not looked for yet.
    // The line is taken in runs up to it or to a comment before it, not a
    // byte at a time: a hostile page may be megabytes on one line.
    int lineEnd = -1;
    while (context.listedLine <= toLine) {
        // Every comment that stood here goes back in, in its place.
        while (nextComment != comments.end() && nextComment->offset == position) {
            line.append(static_cast<const char*>(nextComment->text),
                        static_cast<std::size_t>(nextComment->text.length()));
            ++nextComment;
        }
        if (lineEnd < position) {
            lineEnd = position + static_cast<int>(std::strcspn(source + position, "\n"));
        }
        if (nextComment != comments.end() && nextComment->offset > position &&
            nextComment->offset <= lineEnd) {
            line.append(source + position,
                        static_cast<std::size_t>(nextComment->offset - position));
            position = nextComment->offset;
            continue;
        }
        if (source[lineEnd] == '\0') {
            break;  // a last line without a line end is not listed
        }
        line.append(source + position, static_cast<std::size_t>(lineEnd + 1 - position));
        position = lineEnd + 1;
        vxstring escaped;
        htmlEscapeText(escaped, line.c_str(), 0, context.listingCharset);
        if (written == 0) {
            std::fputs("<PRE>", context.errorStream);
        }
        writeText(context.errorStream, escaped, static_cast<std::size_t>(escaped.length()));
        ++written;
        ++context.listedLine;
        context.listingOffset = position;
        line.clear();
    }
    if (written > 0) {
        std::fputs("</PRE>", context.errorStream);
    }
}

namespace {

// Where the last token read begins, past the blanks before it, and its raw
// line. By the time a tag's parser reports, the lexer may have passed the
// tag's ">" and the line end after it, so its running count names the line
// after the tag; the line feeds read since the token began are taken back.
struct TokenPlace {
    int offset;
    int rawLine;
};

TokenPlace placeOfLastToken(const ScriptLexer& lexer, const char* source) {
    TokenPlace place{lexer.tokenStart, lexer.line};
    if (source == nullptr || lexer.tokenStart < 0 || lexer.tokenStart > lexer.position)
        return place;
    int at = lexer.tokenStart;
    while (at < lexer.position && std::strchr(" \t\r\n", source[at]) != nullptr &&
           source[at] != '\0')
        ++at;
    place.offset = at;
    for (; at < lexer.position && source[at] != '\0'; ++at) {
        if (source[at] == '\n')
            --place.rawLine;
    }
    return place;
}

}  // namespace

void reportErrorAt(CompileContext& context, const ScriptLexer& lexer, const char* source) {
    context.failed = 1;
    openListingIfNeeded(context);
    TokenPlace place = placeOfLastToken(lexer, source);
    int rawLine = place.rawLine;
    if (rawLine == context.lastErrorLine) {
        return;
    }
    context.errorLine = sourceLineOf(context, place.offset, rawLine);
    if (context.htmlErrors) {
        printSourceLines(context, source, context.listedLine, rawLine);
    } else if (context.errorStream != nullptr) {
        std::fprintf(context.errorStream, "%s\n", "");
    }
    context.lastErrorLine = rawLine;
}

void writeMessageLine(CompileContext& context, const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeMessageLineV(context, format, args);
    va_end(args);
}

void reportCompileError(CompileContext& context, const ScriptLexer& lexer, const char* source,
                        const char* format, ...) {
    reportErrorAt(context, lexer, source);
    va_list args;
    va_start(args, format);
    writeMessageLineV(context, format, args);
    va_end(args);
}

void freePendingSlots(CompileContext& context) {
    freeSlotArray(context.pendingSlots, context.pendingSlotCount);
    context.pendingSlots = nullptr;
    context.pendingSlotCount = 0;
}

int allocSlots(CompileContext& context, int count) {
    freePendingSlots(context);
    if (count < 1) {
        return 1;  // a tag without slots attaches none
    }
    SlotArray slots = newSlotArray(count);
    if (slots == nullptr) {
        return 0;
    }
    context.pendingSlots = slots;
    context.pendingSlotCount = count;
    return 1;
}

int attachPendingSlots(CompileContext& context) {
    if (!attachSlots(context.builder, context.pendingSlots, context.pendingSlotCount)) {
        return 0;
    }
    context.pendingSlots = nullptr;
    context.pendingSlotCount = 0;
    return 1;
}
