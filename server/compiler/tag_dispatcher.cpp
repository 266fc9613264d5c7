#include "server/compiler/tag_dispatcher.h"

#include <cctype>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "server/compiler/attr_compile.h"
#include "server/compiler/block_compile.h"
#include "server/compiler/tags/eval_tags.h"
#include "server/compiler/tags/include_tags.h"
#include "server/compiler/tags/loop_tags.h"
#include "server/compiler/tags/mail_part_tags.h"
#include "server/compiler/tags/print_table_tags.h"
#include "server/compiler/tags/print_tags.h"
#include "server/compiler/tags/regex_tags.h"
#include "server/compiler/tags/set_if_tags.h"
#include "server/compiler/tags/standin_parser.h"
#include "server/compiler/tags/struct_tags.h"
#include "server/compiler/tags/sub_tags.h"
#include "server/compiler/tags/try_tags.h"
#include "server/compiler/tags/util_tags.h"

namespace {

#define STANDIN parseStandInTag

// The dispatch table. Every tag name that begins with "kel" and names a
// statement is here; the parser of an entry is its own once that has landed,
// the stand-in until then. KelRegexSplit has an entry of its own: without it
// the tag and its pattern would reach visitors as page text.
const TagDispatchEntry kTagTable[] = {
    {"kelset", OP_SET, 0, HEADER_NO, dispatchSetTag},
    {"kelif", OP_IF, 0, HEADER_NO, dispatchIfTag},
    {"kelelseif", OP_IF, 0, HEADER_NO, dispatchIfTag},
    {"kelselectcase", OP_SELECT_CASE, 0, HEADER_NO, dispatchSelectCaseTag},
    {"kelfor", OP_FOR, 0, HEADER_NO, dispatchForTag},
    {"kelwhile", OP_WHILE, 0, HEADER_NO, dispatchWhileTag},
    {"kelexitfor", OP_EXIT_FOR, 0, HEADER_NO, dispatchExitTag},
    {"kelexitwhile", OP_EXIT_WHILE, 0, HEADER_NO, dispatchExitTag},
    {"kelabort", OP_ABORT, 0, HEADER_NO, dispatchExitTag},
    {"kelStruct", OP_STRUCT, 0, HEADER_NO, dispatchStructTag},
    {"kelGlobalize", OP_GLOBALIZE, 0, HEADER_NO, dispatchGlobalizeTag},
    {"kelcall", OP_CALL, 0, HEADER_YES, dispatchCallTag},
    {"kelsub", OP_SUB, 0, HEADER_NO, dispatchSubTag},
    {"kelsubcall", OP_SUB_CALL, 0, HEADER_YES, dispatchSubCallTag},
    {"KelReturn", OP_RETURN, 0, HEADER_NO, dispatchReturnTag},
    {"kelprint", OP_PRINT, 0, HEADER_NO, dispatchPrintTag},
    {"kelmail", OP_MAIL, 1, HEADER_NO, dispatchPrintTag},
    {"KelMailText", OP_MAIL_TEXT, 0, HEADER_NO, dispatchMailPartTag},
    {"KelMailHtml", OP_MAIL_HTML, 1, HEADER_NO, dispatchMailPartTag},
    {"kelmailattachment", OP_MAIL_ATTACHMENT, 0, HEADER_NO, dispatchMailAttachmentTag},
    {"kelprinttable", OP_PRINT_TABLE, 0, HEADER_NO, dispatchPrintTableTag},
    {"kelprinttablecol", OP_PRINT_TABLE_COL, 0, HEADER_NO, dispatchPrintTableColTag},
    {"keldbquery", OP_DB_QUERY, 0, HEADER_NO, STANDIN},
    {"kelDbTableColumns", OP_DB_TABLE_COLUMNS, 0, HEADER_NO, STANDIN},
    {"keldbinsert", OP_DB_INSERT, 1, HEADER_NO, STANDIN},
    {"keldbtransaction", OP_DB_TRANSACTION, 0, HEADER_NO, STANDIN},
    {"keldbrollback", OP_DB_ROLLBACK, 0, HEADER_NO, STANDIN},
    {"kelDbSet", OP_DB_SET, 0, HEADER_NO, STANDIN},
    {"KelDbProcedure", OP_DB_PROCEDURE, 0, HEADER_NO, STANDIN},
    {"KelDbProcedureParam", OP_DB_PROCEDURE_PARAM, 0, HEADER_NO, STANDIN},
    {"KelDbProcedureResult", OP_DB_PROCEDURE_RESULT, 0, HEADER_NO, STANDIN},
    {"kelinclude", OP_INCLUDE, 0, HEADER_YES, dispatchIncludeTag},
    {"kellocation", OP_LOCATION, 0, HEADER_YES, STANDIN},
    {"kelcookie", OP_COOKIE, 0, HEADER_YES, STANDIN},
    {"kelcontent", OP_CONTENT, 0, HEADER_YES, STANDIN},
    {"kelHeader", OP_HEADER, 0, HEADER_YES, STANDIN},
    {"kelauthenticate", OP_AUTHENTICATE, 0, HEADER_YES, STANDIN},
    {"kelrun", OP_RUN_EXE, 0, HEADER_NO, STANDIN},
    {"kelrunexe", OP_RUN_EXE, 0, HEADER_NO, STANDIN},
    {"keldll", OP_RUN_DLL, 0, HEADER_YES, STANDIN},
    {"kelrundll", OP_RUN_DLL, 0, HEADER_YES, STANDIN},
    {"kelinirefresh", OP_INI_REFRESH, 0, HEADER_NO, STANDIN},
    {"keleval", OP_EVAL, 0, HEADER_NO, dispatchEvalTag},
    {"kelrunscript", OP_RUN_SCRIPT, 0, HEADER_YES, dispatchEvalTag},
    {"kelClient", OP_CLIENT, 0, HEADER_UNLESS_FLAG, STANDIN},
    {"kelfileopen", OP_FILE_OPEN, 0, HEADER_NO, STANDIN},
    {"kelfilegetline", OP_FILE_GETLINE, 1, HEADER_NO, STANDIN},
    {"kelfilegetchar", OP_FILE_GETCHAR, 0, HEADER_NO, STANDIN},
    {"kelfileputline", OP_FILE_PUTLINE, 1, HEADER_NO, STANDIN},
    {"kelfileputchar", OP_FILE_PUTCHAR, 0, HEADER_NO, STANDIN},
    {"kelfileclose", OP_FILE_CLOSE, 0, HEADER_NO, STANDIN},
    {"kelFileDelete", OP_FILE_DELETE, 0, HEADER_NO, STANDIN},
    {"kelFileCopy", OP_FILE_COPY, 0, HEADER_NO, STANDIN},
    {"kelFileRename", OP_FILE_RENAME, 1, HEADER_NO, STANDIN},
    {"kelFileMove", OP_FILE_RENAME, 2, HEADER_NO, STANDIN},
    {"kelgetprofile", OP_GET_PROFILE, 1, HEADER_NO, STANDIN},
    {"kelputprofile", OP_PUT_PROFILE, 0, HEADER_NO, STANDIN},
    {"kelFileGetAll", OP_FILE_GET_ALL, 0, HEADER_NO, STANDIN},
    {"kelMkDir", OP_MKDIR, 0, HEADER_NO, STANDIN},
    {"kelRmDir", OP_RMDIR, 0, HEADER_NO, STANDIN},
    {"kelDir", OP_DIR, 0, HEADER_NO, STANDIN},
    {"kelpopopen", OP_POP_OPEN, 0, HEADER_NO, STANDIN},
    {"kelpopretrieve", OP_POP_RETRIEVE, 0, HEADER_NO, STANDIN},
    {"kelpopdelete", OP_POP_DELETE, 0, HEADER_NO, STANDIN},
    {"kelpopreset", OP_POP_RESET, 0, HEADER_NO, STANDIN},
    {"kelpopclose", OP_POP_CLOSE, 0, HEADER_NO, STANDIN},
    {"KelFtpOpen", OP_FTP_OPEN, 0, HEADER_NO, STANDIN},
    {"KelFtpClose", OP_FTP_CLOSE, 0, HEADER_NO, STANDIN},
    {"KelFtpCmd", OP_FTP_CMD, 0, HEADER_NO, STANDIN},
    {"kelError", OP_ERROR, 0, HEADER_NO, STANDIN},
    {"kelSessionparam", OP_SESSION_PARAM, 0, HEADER_NO, STANDIN},
    {"kelsavehtml", OP_SAVE_HTML, 0, HEADER_YES, STANDIN},
    {"kelhttp", OP_HTTP, 0, HEADER_NO, STANDIN},
    {"kelhttpparam", OP_HTTP_PARAM, 0, HEADER_NO, STANDIN},
    {"kelform", OP_FORM, 0, HEADER_YES, STANDIN},
    {"kelinput", OP_INPUT, 0, HEADER_NO, STANDIN},
    {"kelselect", OP_SELECT, 0, HEADER_NO, STANDIN},
    {"kelbeep", OP_BEEP, 0, HEADER_NO, dispatchUtilTag},
    {"kelvarexistcheck", OP_VAR_EXIST_CHECK, 0, HEADER_NO, dispatchUtilTag},
    {"kelsocketopen", OP_SOCKET_OPEN, 0, HEADER_NO, STANDIN},
    {"kelsocketclose", OP_SOCKET_CLOSE, 0, HEADER_NO, STANDIN},
    {"kelsocketsend", OP_SOCKET_SEND, 0, HEADER_NO, STANDIN},
    {"kelsocketreceive", OP_SOCKET_RECEIVE, 0, HEADER_NO, STANDIN},
    {"kelsocketsendtext", OP_SOCKET_SENDTEXT, 0, HEADER_NO, STANDIN},
    {"kelsocketrcvtext", OP_SOCKET_RCVTEXT, 0, HEADER_NO, STANDIN},
    {"keldeletevar", OP_DELETE_VAR, 0, HEADER_NO, dispatchUtilTag},
    {"kelcheck", OP_CHECK, 0, HEADER_NO, dispatchUtilTag},
    {"kelSchedule", OP_SCHEDULE, 0, HEADER_NO, dispatchUtilTag},
    {"kelTry", OP_TRY, 0, HEADER_NO, dispatchTryTag},
    {"kelThrow", OP_THROW, 0, HEADER_NO, dispatchThrowTag},
    {"kelobject", OP_OBJECT, 0, HEADER_NO, STANDIN},
    {"kelcounter", OP_COUNTER, 0, HEADER_NO, STANDIN},
    {"kelimagesize", OP_IMAGE_SIZE, 0, HEADER_NO, STANDIN},
    {"kelsynchronized", OP_SYNCHRONIZED, 0, HEADER_NO, STANDIN},
    {"kelpushpage", OP_PUSHPAGE, 0, HEADER_YES, STANDIN},
    {"kelsleep", OP_SLEEP, 0, HEADER_NO, STANDIN},
    {"kelNoOutput", OP_NO_OUTPUT, 0, HEADER_NO, STANDIN},
    {"kelXmlParse", OP_XML_PARSE, 0, HEADER_NO, STANDIN},
    {"kelXmlNode", OP_XML_NODE, 0, HEADER_NO, STANDIN},
    {"kelXmlExport", OP_XML_EXPORT, 0, HEADER_NO, STANDIN},
    {"kelXMLToQuery", OP_XML_TO_QUERY, 0, HEADER_NO, STANDIN},
    {"KelCsvTextToQuery", OP_CSV_TEXT_TO_QUERY, 0, HEADER_NO, STANDIN},
    {"KelCsvTextCol", OP_CSV_TEXT_COL, 0, HEADER_NO, STANDIN},
    {"kelSoapCall", OP_SOAP_CALL, 0, HEADER_NO, STANDIN},
    {"kelSoapParam", OP_SOAP_PARAM, 0, HEADER_NO, STANDIN},
    {"kelSoapResponse", OP_SOAP_RESPONSE, 0, HEADER_YES, STANDIN},
    {"kelSoapDecode", OP_SOAP_DECODE, 0, HEADER_NO, STANDIN},
    {"KelRegexMatch", OP_REGEX_MATCH, 0, HEADER_NO, dispatchRegexTag},
    {"KelRegexReplace", OP_REGEX_REPLACE, 0, HEADER_NO, dispatchRegexTag},
    {"KelRegexSplit", OP_REGEX_SPLIT, 0, HEADER_NO, dispatchRegexTag},
    {"kelMonitor", OP_MONITOR, 0, HEADER_NO, STANDIN},
    {"kelpgp", OP_PGP, 0, HEADER_NO, STANDIN},
    {"kelControl", OP_CONTROL, 0, HEADER_NO, STANDIN},
    {"kelTrace", OP_TRACE, 0, HEADER_NO, STANDIN},
};

#undef STANDIN

std::string lowerCased(const char* name) {
    std::string key = name;
    for (char& c : key) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

const std::unordered_map<std::string, const TagDispatchEntry*>& tagIndex() {
    static const std::unordered_map<std::string, const TagDispatchEntry*> index = [] {
        std::unordered_map<std::string, const TagDispatchEntry*> map;
        for (const TagDispatchEntry& entry : kTagTable) {
            map.emplace(lowerCased(entry.name), &entry);
        }
        return map;
    }();
    return index;
}

// The state of one parseBlock walk over a text.
struct BlockWalk {
    BlockWalk(CompileContext& c, ScriptLexer& l, char* s, int mode)
        : context(c), lexer(l), source(s), pageHashMode(mode) {}
    CompileContext& context;
    ScriptLexer& lexer;
    char* source;
    int pageHashMode;     // 1 or -1: how "#" reads in the page text
    vxstring text;        // literal text not yet emitted
    int afterTag = 1;     // the last thing met was a script tag (or nothing yet)
    int keepLineEnd = 0;  // what the next tag's skipRestOfLine is told
    vxstring token;       // the token in hand
    vxstring blanks;      // the blanks before the last "<"
    vxstring slashBlanks; // the blanks between "<" and "/"
};

__attribute__((noinline)) int flushText(BlockWalk& walk) {
    if (walk.text.empty()) {
        return 1;
    }
    int ok = emitLiteralText(walk.context, walk.text, walk.text.length());
    walk.text.clear();
    return ok;
}

// An #expr# of the page text: the text before it is emitted first.
__attribute__((noinline)) int emitHashSegment(BlockWalk& walk, const char* segment) {
    if (!flushText(walk)) {
        return 0;
    }
    CompileContext& context = walk.context;
    context.compilingHashExpr = 1;
    if (!emitOutputExpr(context, segment)) {
        reportCompileError(context, walk.lexer, walk.source, "Syntax error with expression %s",
                           segment);
    }
    context.compilingHashExpr = 0;
    walk.afterTag = 0;
    return 1;
}

// Adds a token met in page text: a segment compiles, anything else is text.
__attribute__((noinline)) int addPageToken(BlockWalk& walk, int code, const vxstring& token) {
    walk.text += walk.lexer.leadingSpace;
    if (code == TOK_HASH && walk.pageHashMode == 1) {
        return emitHashSegment(walk, token);
    }
    walk.text += token;
    walk.afterTag = 0;
    return 1;
}

// The blanks before a script tag's "<": the indentation of a tag that starts
// its line goes, and so does a blank between two tags; a blank after text stays.
__attribute__((noinline)) void trimBlanksBeforeTag(BlockWalk& walk, vxstring& blanks) {
    int lineEnd = -1;
    for (int i = blanks.length() - 1; i >= 0; --i) {
        if (blanks.charAt(i) == '\n') {
            lineEnd = i;
            break;
        }
    }
    if (lineEnd >= 0) {
        blanks.deleteTailStr(lineEnd + 1);
        walk.keepLineEnd = 0;
    } else if (walk.afterTag) {
        blanks.clear();
    } else {
        walk.keepLineEnd = 1;
    }
    walk.lexer.keepLineEnd = walk.keepLineEnd;
}

int afterTagHashMode(const BlockWalk& walk, int opcode) {
    if (opcode == OP_DB_TABLE_COLUMNS) {
        return -1;  // its page text up to the next tag shows "#" as it is
    }
    if (opcode == OP_MONITOR) {
        return 1;
    }
    return walk.pageHashMode;
}

// "<" and a name beginning with "kel". 1 to go on, 0 to stop the compile.
__attribute__((noinline)) int dispatchScriptTag(BlockWalk& walk, vxstring& blanks, const vxstring& name) {
    CompileContext& context = walk.context;
    ScriptLexer& lexer = walk.lexer;
    context.tagLine = sourceLineOf(context, lexer.tokenStart, lexer.line);
    trimBlanksBeforeTag(walk, blanks);
    walk.afterTag = 1;
    walk.text += blanks;
    if (!flushText(walk)) {
        return 0;
    }
    const TagDispatchEntry* entry = findTagEntry(name);
    if (entry != nullptr) {
        lexer.hashMode = 0;
        int outFlag = 0;
        if (!entry->parse(context, *entry, name, lexer, walk.source, walk.pageHashMode == 1,
                          &outFlag)) {
            return 0;
        }
        lexer.hashMode = afterTagHashMode(walk, entry->opcode);
        if (entry->header == HEADER_YES || (entry->header == HEADER_UNLESS_FLAG && outFlag == 0)) {
            ++context.headerStatementCount;
        }
        return 1;
    }
    if (name.length() >= 4 && name.charAt(3) == '_') {
        acceptUserTagName(context, name.stringFrom(4));
        lexer.hashMode = 0;
        if (!parseUserTagCall(context, name, lexer, walk.source)) {
            return 0;
        }
        lexer.hashMode = walk.pageHashMode;
        ++context.headerStatementCount;
        return 1;
    }
    // Not a script tag after all: the rest of it is page text.
    walk.text += "<";
    walk.text += lexer.leadingSpace;
    walk.text += name;
    return 1;
}

// "<" "/" seen: a stray end tag of keldbquery vanishes; anything else is text.
__attribute__((noinline)) int handleEndTagStart(BlockWalk& walk, const vxstring& blanks, const vxstring& slashBlanks) {
    ScriptLexer& lexer = walk.lexer;
    vxstring token;
    int code = nextToken(lexer, walk.source, token);
    if (code == TOK_END) {
        return -1;  // the text ends right after "</"
    }
    if (nameIs(token, "keldbquery")) {
        walk.text += blanks;
        nextToken(lexer, walk.source, token);  // its ">"
        return 1;
    }
    walk.text += blanks;
    walk.text += "<";
    walk.text += slashBlanks;
    walk.text += "/";
    walk.afterTag = 0;
    return addPageToken(walk, code, token);
}

// The walk of parseBlock over its text.
int walkBlock(BlockWalk& walk) {
    ScriptLexer& lexer = walk.lexer;
    char* source = walk.source;
    vxstring& token = walk.token;
    vxstring& blanks = walk.blanks;
    for (;;) {
        int code = nextToken(lexer, source, token);
        if (code == TOK_END) {
            walk.text += lexer.leadingSpace;
            return flushText(walk);
        }
        if (!tokenIs(token, "<")) {
            if (!addPageToken(walk, code, token)) {
                return 0;
            }
            continue;
        }
        blanks = lexer.leadingSpace;
        code = nextToken(lexer, source, token);
        if (code == TOK_END) {
            walk.text += blanks;
            walk.text += "<";
            walk.text += lexer.leadingSpace;
            return flushText(walk);
        }
        if ((code == TOK_IDENT || code == TOK_WORD) && startsWithTagPrefix(token)) {
            if (!dispatchScriptTag(walk, blanks, token)) {
                return 0;
            }
            continue;
        }
        if (tokenIs(token, "/")) {
            walk.slashBlanks = lexer.leadingSpace;
            if (handleEndTagStart(walk, blanks, walk.slashBlanks) <= 0) {
                return 0;
            }
            continue;
        }
        walk.afterTag = 0;
        walk.text += blanks;
        walk.text += "<";
        if (!addPageToken(walk, code, token)) {
            return 0;
        }
    }
}

}  // namespace

const TagDispatchEntry* findTagEntry(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    const auto& index = tagIndex();
    auto found = index.find(lowerCased(name));
    return found != index.end() ? found->second : nullptr;
}

const TagDispatchEntry* tagDispatchTable(int& count) {
    count = static_cast<int>(sizeof(kTagTable) / sizeof(kTagTable[0]));
    return kTagTable;
}

int startsWithTagPrefix(const char* name) {
    return name != nullptr && strncasecmp(name, "kel", 3) == 0;
}

int acceptUserTagName(CompileContext& /*context*/, const char* /*name*/) {
    return 1;
}

int emitLiteralText(CompileContext& context, const char* text, int length) {
    if (length <= 0) {
        return 1;
    }
    if (!addInstruction(context.builder, OP_TEXT, context.tagLine)) {
        return 0;
    }
    return setInstructionText(context.builder, text, length);
}

int emitOutputExpr(CompileContext& context, const char* expressionText) {
    if (!addInstruction(context.builder, OP_OUTPUT_EXPR, context.tagLine)) {
        return 0;
    }
    if (!compileSingleExpr(context, expressionText)) {
        freePendingSlots(context);
        return 0;
    }
    return attachPendingSlots(context);
}

int checkTagEnd(CompileContext& /*context*/, ScriptLexer& lexer, const char* source,
                const char* token) {
    if (tokenIs(token, ">")) {
        return 1;
    }
    if (tokenIs(token, "<")) {
        unreadText(lexer, source, token);
        return 2;
    }
    return 0;
}

int findBlockEnd(CompileContext& context, const char* tagName, ScriptLexer& lexer,
                 const char* source, int& endPosition) {
    return findEndTag(context, tagName, lexer, source, END_TAG_REFUSE, 1, endPosition);
}

int parseBlock(CompileContext& context, ScriptLexer& lexer, char* source, int hashMode) {
    if (source[lexer.position] == '\0') {
        return 1;
    }
    // The walk's state lives off the stack: bodies recurse through here once
    // per nesting level.
    std::unique_ptr<BlockWalk> walk(
        new (std::nothrow) BlockWalk(context, lexer, source, hashMode ? 1 : -1));
    if (!walk) {
        return 0;
    }
    lexer.hashMode = walk->pageHashMode;
    return walkBlock(*walk);
}
