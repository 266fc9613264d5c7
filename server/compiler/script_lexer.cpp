#include "server/compiler/script_lexer.h"

#include <cstring>
#include <memory>
#include <new>

#include "server/compiler/expr_chain.h"
#include "server/compiler/expr_codes.h"
#include "server/compiler/expr_compiler.h"

namespace {

// Character classes of the tokenizer. Every byte belongs to exactly one;
// bytes of 128 and more, control characters other than tab, CR and LF, and
// DEL are word characters.
enum CharClass { CLASS_SPACE, CLASS_SINGLE, CLASS_OPERATOR, CLASS_WORD };

constexpr CharClass classOfByte(int c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
            return CLASS_SPACE;
        case '"':
        case '\'':
        case '(':
        case ')':
        case ',':
        case ';':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '{':
        case '}':
        case '~':
            return CLASS_SINGLE;
        case '!':
        case '=':
        case '&':
        case '|':
        case ':':
        case '#':
        case '.':
        case '%':
        case '*':
        case '/':
        case '^':
        case '+':
        case '-':
            return CLASS_OPERATOR;
        default:
            return CLASS_WORD;
    }
}

// The class of every byte, looked up by the scanning loops.
struct LexerClassTable {
    CharClass of[256];
    constexpr LexerClassTable() : of() {
        for (int c = 0; c < 256; ++c) {
            of[c] = classOfByte(c);
        }
    }
};
constexpr LexerClassTable kLexerClasses;

// c is a byte value, 0..255.
CharClass classOf(int c) {
    return kLexerClasses.of[c];
}

bool isDigit(int c) {
    return c >= '0' && c <= '9';
}
bool isLetter(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
int lowerAscii(int c) {
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

bool lexEqualsNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (lowerAscii(static_cast<unsigned char>(*a)) !=
            lowerAscii(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
    return *a == *b;
}

const char* orEmpty(const char* text) {
    return text ? text : "";
}

bool lexIsText(const vxstring& s, const char* text) {
    return std::strcmp(s, text) == 0;
}

// Moves the lexer over the bytes from its position for as long as `inRun`
// holds (never over the terminating NUL), counting the line feeds passed;
// returns how many bytes it passed. A run of bytes is taken in one step:
// tokens are read far more often than anything else the compiler does.
template <typename InRun>
int passRun(ScriptLexer& lexer, const char* source, InRun inRun) {
    const char* start = source + lexer.position;
    const char* p = start;
    int lineFeeds = 0;
    while (*p != 0 && inRun(static_cast<unsigned char>(*p))) {
        lineFeeds += *p == '\n';
        ++p;
    }
    int passed = static_cast<int>(p - start);
    lexer.position += passed;
    lexer.line += lineFeeds;
    return passed;
}

// The byte tests of the runs, as types of their own so that each loop of
// passRun has its test inline.
struct SpaceByte {
    bool operator()(int c) const { return classOf(c) == CLASS_SPACE; }
};
struct WordByte {
    bool operator()(int c) const { return classOf(c) == CLASS_WORD; }
};
struct DigitByte {
    bool operator()(int c) const { return isDigit(c); }
};
struct SegmentByte {
    bool operator()(int c) const { return c != '#'; }
};

void passDigits(ScriptLexer& lexer, const char* source) {
    passRun(lexer, source, DigitByte());
}

// An exponent belongs to the number only when a digit follows the letter,
// directly or after a sign; otherwise everything read after the last digit
// is given back ("1e" and "1e+x" are the number "1").
void passExponent(ScriptLexer& lexer, const char* source) {
    const char* at = source + lexer.position;
    if (at[0] != 'e' && at[0] != 'E') {
        return;
    }
    int signWidth = (at[1] == '+' || at[1] == '-') ? 1 : 0;
    if (!isDigit(static_cast<unsigned char>(at[1 + signWidth]))) {
        return;
    }
    lexer.position += 1 + signWidth;
    passDigits(lexer, source);
}

// The rest of a number whose first digit has been read. A number that began
// with "." takes no second "." ('.5.3' is ".5" then ".3").
void passNumberRest(ScriptLexer& lexer, const char* source, bool allowPoint) {
    passDigits(lexer, source);
    if (allowPoint && source[lexer.position] == '.') {
        ++lexer.position;
        passDigits(lexer, source);
    }
    passExponent(lexer, source);
}

// The trial compile that decides a "##" inside a segment: does the segment's
// text before the pair compile on its own? It runs on a lexer of its own
// (hash mode -1), so the scanning lexer and any expression being compiled on
// it are untouched, and it counts one nesting level.
bool segmentPrefixCompiles(const ScriptLexer& lexer, const char* source, int from, int to) {
    vxstring text;
    text.append(source + from, to - from);
    if (text.length() != to - from) {
        return false;  // out of memory: read the pair as text
    }
    ExprNode* chain = nullptr;
    int ok = compileNestedExpression(lexer.nestingDepth, -1, text, chain);
    freeExprChain(chain);
    return ok != 0;
}

// A #segment; the opening "#" is in `out`.
int scanSegment(ScriptLexer& lexer, const char* source, vxstring& out) {
    if (lexer.hashMode == -1) {
        return TOK_CHAR;
    }
    if (source[lexer.position] == '#') {
        ++lexer.position;
        if (lexer.hashMode != 1) {
            out += '#';
        }
        return TOK_CHAR;
    }
    int contentStart = lexer.position;
    for (;;) {
        int runStart = lexer.position;
        passRun(lexer, source, SegmentByte());
        out.concatenate(source + runStart, lexer.position - runStart);
        if (source[lexer.position] == 0) {
            return TOK_END;  // unterminated: the partial segment stays in `out`
        }
        int pairStart = lexer.position;
        ++lexer.position;
        out += '#';
        if (source[lexer.position] != '#') {
            return TOK_HASH;
        }
        if (segmentPrefixCompiles(lexer, source, contentStart, pairStart)) {
            return TOK_HASH;  // the second "#" starts the next token
        }
        ++lexer.position;
        if (lexer.hashMode == 0) {
            out += '#';
        }
    }
}

// An operator character `c` has been read: passes what belongs to it.
int passOperator(ScriptLexer& lexer, const char* source, int c) {
    const char* next = source + lexer.position;
    switch (c) {
        case '%':
        case '*':
        case '/':
        case '^':
            return TOK_OPERATOR;
        case '+':
            return TOK_PLUS;
        case '-':
            return TOK_MINUS;
        case '=':
            if (next[0] == '$') {
                ++lexer.position;
            }
            return TOK_OPERATOR;
        case '!':
            if (next[0] == '=') {
                lexer.position += next[1] == '$' ? 2 : 1;
                return TOK_NOT_EQUAL;
            }
            if (next[0] == '?') {
                ++lexer.position;
                return TOK_OPERATOR;
            }
            return TOK_CHAR;
        case '&':
        case '|':
        case ':':
            if (next[0] == c) {
                ++lexer.position;
                return c == '&' ? TOK_AND : c == '|' ? TOK_OR : TOK_DOUBLE_COLON;
            }
            return TOK_CHAR;
        default:  // '.'
            if (isDigit(static_cast<unsigned char>(next[0]))) {
                ++lexer.position;
                passNumberRest(lexer, source, false);
                return TOK_NUMBER;
            }
            return TOK_CHAR;
    }
}

// The raw tokenizer behind nextToken. Apart from a #segment, a token is the
// stretch of the text it was read from, and is copied out in one piece.
int scanToken(ScriptLexer& lexer, const char* source, vxstring& out) {
    int spaceStart = lexer.position;
    passRun(lexer, source, SpaceByte());
    lexer.leadingSpace.clear();
    lexer.leadingSpace.concatenate(source + spaceStart, lexer.position - spaceStart);
    out.clear();
    int begin = lexer.position;
    int c = static_cast<unsigned char>(source[begin]);
    if (c == 0) {
        return TOK_END;
    }
    ++lexer.position;  // not a line feed: white space is behind
    int code;
    switch (classOf(c)) {
        case CLASS_SINGLE:
            code = TOK_CHAR;
            break;
        case CLASS_OPERATOR:
            if (c == '#') {
                out += '#';
                return scanSegment(lexer, source, out);
            }
            code = passOperator(lexer, source, c);
            break;
        default:
            if (isDigit(c)) {
                passNumberRest(lexer, source, true);
                code = TOK_NUMBER;
            } else {
                passRun(lexer, source, WordByte());
                code = TOK_WORD;  // or a logical word or an identifier, known once copied
            }
            break;
    }
    out.concatenate(source + begin, lexer.position - begin);
    return code == TOK_WORD ? logicalWordCode(out) : code;
}

// scanToken, but a double-quoted string is read whole, token by token, so
// that a #segment inside it is taken whole and a quote inside the segment
// does not end the string. Two adjacent quotes are an escaped quote and stay
// doubled.
int scanValue(ScriptLexer& lexer, const char* source, int keepQuotes, vxstring& out) {
    int code = scanToken(lexer, source, out);
    if (!lexIsText(out, "\"")) {
        return code;
    }
    // The white space before the opening quote stands in the text right
    // before it; it is the value's leading space again once the string is
    // read (taken from there, not kept in a copy of its own).
    int quoteAt = lexer.position - 1;
    int spaceLength = lexer.leadingSpace.length();
    out.clear();
    if (keepQuotes) {
        out += '"';
    }
    vxstring token;
    for (;;) {
        code = scanToken(lexer, source, token);
        if (code == TOK_END) {
            return TOK_END;
        }
        out += lexer.leadingSpace;
        if (!lexIsText(token, "\"")) {
            out += token;
            continue;
        }
        if (source[lexer.position] == '"') {
            ++lexer.position;  // a quote right after the quote: an escaped one
            out += "\"\"";
            continue;
        }
        if (keepQuotes) {
            out += '"';
        }
        lexer.leadingSpace.clear();
        lexer.leadingSpace.concatenate(source + quoteAt - spaceLength, spaceLength);
        return TOK_STRING;
    }
}

void startToken(ScriptLexer& lexer) {
    lexer.tokenStart = lexer.position;
    lexer.tokenLine = lexer.line;
}

}  // namespace

ScriptLexer::ScriptLexer() = default;

ScriptLexer::~ScriptLexer() {
    freeExprChain(result);
    // The compiler always empties the stack through finishExpression; a
    // caller that did not must not leak what was left.
    while (stackCount > 0) {
        ExprNode* entry = stack[--stackCount];
        if (entry != nullptr && entry->kind == NODE_GROUP) {
            freeExprChain(entry->next);
            entry->prev = nullptr;
        }
        deleteExprNode(entry);
    }
    delete[] stack;
}

int nextToken(ScriptLexer& lexer, const char* source, vxstring& out) {
    startToken(lexer);
    return scanToken(lexer, orEmpty(source), out);
}

int readValue(ScriptLexer& lexer, const char* source, int keepQuotes, vxstring& out) {
    startToken(lexer);
    return scanValue(lexer, orEmpty(source), keepQuotes, out);
}

int readSignedValue(ScriptLexer& lexer, const char* source, int keepQuotes, vxstring& out) {
    startToken(lexer);
    source = orEmpty(source);
    int code = scanValue(lexer, source, keepQuotes, out);
    if (code != TOK_MINUS && code != TOK_PLUS) {
        return code;
    }
    // The white space before the sign, as it stands in the text before it.
    int signAt = lexer.position - 1;
    int spaceLength = lexer.leadingSpace.length();
    vxstring value;
    code = scanValue(lexer, source, keepQuotes, value);
    out += value;
    lexer.leadingSpace.clear();
    lexer.leadingSpace.concatenate(source + signAt - spaceLength, spaceLength);
    return code;
}

void saveLexerState(const ScriptLexer& lexer, LexerState& state) {
    state.position = lexer.position;
    state.tokenStart = lexer.tokenStart;
    state.line = lexer.line;
    state.tokenLine = lexer.tokenLine;
}

void restoreLexerState(ScriptLexer& lexer, const LexerState& state) {
    lexer.position = state.position;
    lexer.tokenStart = state.tokenStart;
    lexer.line = state.line;
    lexer.tokenLine = state.tokenLine;
}

int getLexerPos(const ScriptLexer& lexer) {
    return lexer.position;
}

void setLexerPos(ScriptLexer& lexer, int position) {
    lexer.position = position < 0 ? 0 : position;
}

int lexerNextChar(ScriptLexer& lexer, const char* source) {
    int c = static_cast<unsigned char>(orEmpty(source)[lexer.position]);
    if (c == 0) {
        return 0;
    }
    ++lexer.position;
    if (c == '\n') {
        ++lexer.line;
    }
    return c;
}

void lexerUngetChar(ScriptLexer& lexer, const char* /*source*/, int character) {
    if (lexer.position == 0 || character == 0) {
        return;
    }
    --lexer.position;
    if (character == '\n') {
        --lexer.line;
    }
}

void unreadText(ScriptLexer& lexer, const char* source, const char* text) {
    for (const char* p = orEmpty(text); *p; ++p) {
        lexerUngetChar(lexer, source, static_cast<unsigned char>(*p));
    }
}

void skipRestOfLine(ScriptLexer& lexer, const char* source) {
    source = orEmpty(source);
    int p = lexer.position;
    while (source[p] == ' ' || source[p] == '\t') {
        ++p;
    }
    if (source[p] != '\r' && source[p] != '\n') {
        return;
    }
    if (lexer.keepLineEnd) {
        lexer.position = p;
        return;
    }
    lexer.position = (source[p] == '\r' && source[p + 1] == '\n') ? p + 2 : p + 1;
    ++lexer.line;
}

int isIdentChar(int c) {
    return isLetter(c) || isDigit(c) || c == '_';
}

int isIntegerText(const char* text) {
    const char* p = orEmpty(text);
    if (*p == '+' || *p == '-') {
        ++p;
    }
    if (!isDigit(static_cast<unsigned char>(*p))) {
        return 0;
    }
    while (isDigit(static_cast<unsigned char>(*p))) {
        ++p;
    }
    return *p == 0;
}

int classifyNumber(const char* text) {
    const char* p = orEmpty(text);
    if (*p == '+' || *p == '-') {
        ++p;
    }
    int digits = 0;
    int points = 0;
    for (; isDigit(static_cast<unsigned char>(*p)) || *p == '.'; ++p) {
        if (*p == '.') {
            ++points;
        } else {
            ++digits;
        }
    }
    if (*p == 0) {
        if (digits == 0 || points > 1) {
            return 0;
        }
        return points == 0 ? 1 : 2;
    }
    if (*p == 'e' || *p == 'E') {
        return (digits > 0 && points <= 1 && isIntegerText(p + 1)) ? 2 : 0;
    }
    return 0;
}

int isDecimalText(const char* text) {
    const char* p = orEmpty(text);
    if (*p == '+' || *p == '-') {
        ++p;
    }
    int digits = 0;
    int points = 0;
    for (; *p; ++p) {
        if (isDigit(static_cast<unsigned char>(*p))) {
            ++digits;
        } else if (*p == '.' && points == 0) {
            ++points;
        } else {
            return 0;
        }
    }
    return digits > 0;
}

int isNumericText(const char* text) {
    const char* whole = orEmpty(text);
    const char* e = whole;
    while (*e && *e != 'e' && *e != 'E') {
        ++e;
    }
    if (*e == 0) {
        return isDecimalText(whole);
    }
    vxstring mantissa;
    mantissa.append(whole, static_cast<int>(e - whole));
    return isDecimalText(mantissa) && isIntegerText(e + 1);
}

int isQuotedText(const char* text) {
    const char* p = orEmpty(text);
    size_t n = std::strlen(p);
    return n >= 2 && p[0] == '"' && p[n - 1] == '"';
}

int isIdentifierText(const char* text) {
    const char* p = orEmpty(text);
    if (!isLetter(static_cast<unsigned char>(*p))) {
        return 0;
    }
    for (++p; *p; ++p) {
        if (!isIdentChar(static_cast<unsigned char>(*p))) {
            return 0;
        }
    }
    return 1;
}

int comparisonCodeOf(const char* text) {
    static const struct {
        const char* spelling;
        int code;
        bool word;
    } kComparisons[] = {
        {"=", CMP_EQ, false},
        {"eq", CMP_EQ, true},
        {"=$", CMP_EQS, false},
        {"eqs", CMP_EQS, true},
        {"gt", CMP_GT, true},
        {"gts", CMP_GTS, true},
        {"lt", CMP_LT, true},
        {"lts", CMP_LTS, true},
        {"!=", CMP_NE, false},
        {"ne", CMP_NE, true},
        {"!=$", CMP_NES, false},
        {"nes", CMP_NES, true},
        {"gte", CMP_GTE, true},
        {"gtes", CMP_GTES, true},
        {"lte", CMP_LTE, true},
        {"ltes", CMP_LTES, true},
        {"?", CMP_CONTAINS, false},
        {"contains", CMP_CONTAINS, true},
        {"contain", CMP_CONTAINS, true},
        {"!?", CMP_NOTCONTAIN, false},
        {"notcontain", CMP_NOTCONTAIN, true},
    };
    const char* t = orEmpty(text);
    for (const auto& entry : kComparisons) {
        bool match =
            entry.word ? lexEqualsNoCase(t, entry.spelling) : std::strcmp(t, entry.spelling) == 0;
        if (match) {
            return entry.code;
        }
    }
    return 0;
}

int logicalWordCode(const char* text) {
    const char* t = orEmpty(text);
    if (*t == 0) {
        return 0;
    }
    // Only the first letter is compared before a whole logical word is.
    switch (lowerAscii(static_cast<unsigned char>(*t))) {
        case 'a':
            if (lexEqualsNoCase(t, "and")) {
                return TOK_AND;
            }
            break;
        case 'o':
            if (lexEqualsNoCase(t, "or")) {
                return TOK_OR;
            }
            break;
        case 'n':
            if (lexEqualsNoCase(t, "not")) {
                return TOK_NOT;
            }
            break;
        default:
            break;
    }
    return isIdentifierText(t) ? TOK_IDENT : TOK_WORD;
}
