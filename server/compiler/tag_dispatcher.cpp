#include "server/compiler/tag_dispatcher.h"

#include <cctype>
#include <cstddef>
#include <deque>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/compiler/attr_compile.h"
#include "server/compiler/author_hints.h"
#include "server/compiler/block_compile.h"
#include "server/compiler/opcodes.h"
#include "server/compiler/tags/sub_tags.h"  // user tag calls (kel_NAME)
#include "server/compiler/tags/tag_descriptors.h"

// Every own parser the opcode table names, declared from the table itself,
// so that a family's parser needs no include here (the descriptors are
// declared the same way in tag_descriptors.h).
#define ZARV_DECLARE_PARSER_OWN(fn) int fn(TagParse& parse);
#define ZARV_DECLARE_PARSER_OWN_ON(fn, descriptor) ZARV_DECLARE_PARSER_OWN(fn)
#define ZARV_DECLARE_PARSER_DESCRIBED(descriptor)
#define ZARV_DECLARE_PARSER_NESTED(descriptor)
#define ZARV_DECLARE_PARSER_NONE
// clang-format off
#define ZARV_DECLARE_PARSER(number, constant, tags, display, list, group, body, otherwise,  \
                            parser, modes, header, executor, countdown)                     \
    ZARV_DECLARE_PARSER_##parser
// clang-format on
ZARV_OPCODE_TABLE(ZARV_DECLARE_PARSER)
#undef ZARV_DECLARE_PARSER

namespace {

// The parser column of a row as the parser and the descriptor of its
// entry (both null: the row has no entry).
#define ZARV_PARSER_OWN(fn) fn, nullptr
#define ZARV_PARSER_OWN_ON(fn, descriptor) fn, nullptr
#define ZARV_PARSER_DESCRIBED(descriptor) nullptr, &descriptor
#define ZARV_PARSER_NESTED(descriptor) nullptr, nullptr
#define ZARV_PARSER_NONE nullptr, nullptr

// What the dispatch table takes from one opcode row.
struct TagRow {
    int opcode;
    const char* names;  // blank-separated
    const char* modes;  // one number for every name, or one per name
    HeaderCount header;
    TagParserFn parse;
    const TagDescriptor* descriptor;
};

// clang-format off
#define ZARV_TAG_ROW(number, constant, tags, display, list, group, body, otherwise, parser,  \
                     modes, header, executor, countdown)                                     \
    {number, tags, modes, HEADER_##header, ZARV_PARSER_##parser},
// clang-format on
constexpr TagRow kTagRows[] = {ZARV_OPCODE_TABLE(ZARV_TAG_ROW)};
#undef ZARV_TAG_ROW

std::vector<std::string> blankSeparated(const char* text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

// The dispatch table: one entry per tag name of every row with a parser,
// in opcode order. Built once, on first use, and read-only afterwards.
struct TagTable {
    std::deque<std::string> names;  // the entries' names point in here
    std::vector<TagDispatchEntry> entries;
};

TagTable buildTagTable() {
    TagTable table;
    for (const TagRow& row : kTagRows) {
        if (row.parse == nullptr && row.descriptor == nullptr) {
            continue;
        }
        std::vector<std::string> names = blankSeparated(row.names);
        std::vector<std::string> modes = blankSeparated(row.modes);
        for (std::size_t i = 0; i < names.size(); ++i) {
            table.names.push_back(names[i]);
            const std::string& mode = modes.size() == names.size() ? modes[i] : modes.front();
            table.entries.push_back({table.names.back().c_str(), row.opcode, std::stoi(mode),
                                     row.header, row.parse, row.descriptor});
        }
    }
    return table;
}

const TagTable& tagTable() {
    static const TagTable table = buildTagTable();
    return table;
}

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
        for (const TagDispatchEntry& entry : tagTable().entries) {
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
    int pageHashMode;      // 1 or -1: how "#" reads in the page text
    vxstring text;         // literal text not yet emitted
    int afterTag = 1;      // the last thing met was a script tag (or nothing yet)
    int keepLineEnd = 0;   // what the next tag's skipRestOfLine is told
    vxstring token;        // the token in hand
    vxstring blanks;       // the blanks before the last "<"
    vxstring slashBlanks;  // the blanks between "<" and "/"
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
__attribute__((noinline)) int dispatchScriptTag(BlockWalk& walk, vxstring& blanks,
                                                const vxstring& name) {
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
        TagParse parse{context,     lexer, walk.source, name, walk.pageHashMode == 1, entry->opcode,
                       entry->mode, 0};
        int ok = entry->parse != nullptr ? entry->parse(parse)
                                         : parseDescribedTag(parse, *entry->descriptor);
        if (!ok) {
            return 0;
        }
        lexer.hashMode = afterTagHashMode(walk, entry->opcode);
        if (entry->header == HEADER_YES ||
            (entry->header == HEADER_UNLESS_FLAG && parse.outFlag == 0)) {
            ++context.headerStatementCount;
        }
        return 1;
    }
    if (name.length() >= 4 && name.charAt(3) == '_') {
        acceptUserTagName(context, name.stringFrom(4));
        lexer.hashMode = 0;
        TagParse parse{context, lexer, walk.source, name, walk.pageHashMode == 1, OP_USER_TAG_CALL,
                       0,       0};
        if (!parseUserTagCall(parse)) {
            return 0;
        }
        lexer.hashMode = walk.pageHashMode;
        ++context.headerStatementCount;
        return 1;
    }
    // Not a script tag after all: the rest of it is page text.
    logUnknownTag(context, name);
    walk.text += "<";
    walk.text += lexer.leadingSpace;
    walk.text += name;
    return 1;
}

// "<" "/" seen: a stray end tag of keldbquery vanishes; anything else is text.
__attribute__((noinline)) int handleEndTagStart(BlockWalk& walk, const vxstring& blanks,
                                                const vxstring& slashBlanks) {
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
    const std::vector<TagDispatchEntry>& entries = tagTable().entries;
    count = static_cast<int>(entries.size());
    return entries.data();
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

int findBlockEnd(const TagParse& parse, int& endPosition) {
    return findEndTag(parse, END_TAG_REFUSE, 1, endPosition);
}

int parseBlock(CompileContext& context, ScriptLexer& lexer, char* source, int hashMode) {
    if (source[lexer.position] == '\0') {
        return 1;
    }
    // The walk's state lives off the stack: bodies recurse through here once
    // per nesting level.
    std::unique_ptr<BlockWalk> walk(new (std::nothrow)
                                        BlockWalk(context, lexer, source, hashMode ? 1 : -1));
    if (!walk) {
        return 0;
    }
    lexer.hashMode = walk->pageHashMode;
    return walkBlock(*walk);
}
