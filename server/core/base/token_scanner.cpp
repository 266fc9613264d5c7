#include "server/core/base/token_scanner.h"

#include <cstring>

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

bool isDigitByte(int c) {
    return c >= '0' && c <= '9';
}
bool isLetterByte(int c) {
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

const char* orEmptyText(const char* text) {
    return text ? text : "";
}

bool lexIsText(const vxstring& s, const char* text) {
    return std::strcmp(s, text) == 0;
}

// Moves the scanner over the bytes from its position for as long as `inRun`
// holds (never over the terminating NUL), counting the line feeds passed;
// returns how many bytes it passed. A run of bytes is taken in one step:
// tokens are read far more often than anything else the compiler does.
template <typename InRun>
int passRun(TokenScanner& scanner, const char* source, InRun inRun) {
    const char* start = source + scanner.position;
    const char* p = start;
    int lineFeeds = 0;
    while (*p != 0 && inRun(static_cast<unsigned char>(*p))) {
        lineFeeds += *p == '\n';
        ++p;
    }
    int passed = static_cast<int>(p - start);
    scanner.position += passed;
    scanner.line += lineFeeds;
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
    bool operator()(int c) const { return isDigitByte(c); }
};
struct SegmentByte {
    bool operator()(int c) const { return c != '#'; }
};

void passDigits(TokenScanner& scanner, const char* source) {
    passRun(scanner, source, DigitByte());
}

// An exponent belongs to the number only when a digit follows the letter,
// directly or after a sign; otherwise everything read after the last digit
// is given back ("1e" and "1e+x" are the number "1").
void passExponent(TokenScanner& scanner, const char* source) {
    const char* at = source + scanner.position;
    if (at[0] != 'e' && at[0] != 'E') {
        return;
    }
    int signWidth = (at[1] == '+' || at[1] == '-') ? 1 : 0;
    if (!isDigitByte(static_cast<unsigned char>(at[1 + signWidth]))) {
        return;
    }
    scanner.position += 1 + signWidth;
    passDigits(scanner, source);
}

// The rest of a number whose first digit has been read. A number that began
// with "." takes no second "." ('.5.3' is ".5" then ".3").
void passNumberRest(TokenScanner& scanner, const char* source, bool allowPoint) {
    passDigits(scanner, source);
    if (allowPoint && source[scanner.position] == '.') {
        ++scanner.position;
        passDigits(scanner, source);
    }
    passExponent(scanner, source);
}

// A #segment; the opening "#" is in `out`.
int scanSegment(TokenScanner& scanner, const char* source, vxstring& out) {
    if (scanner.hashMode == -1) {
        return TOK_CHAR;
    }
    if (source[scanner.position] == '#') {
        ++scanner.position;
        if (scanner.hashMode != 1) {
            out += '#';
        }
        return TOK_CHAR;
    }
    int contentStart = scanner.position;
    for (;;) {
        int runStart = scanner.position;
        passRun(scanner, source, SegmentByte());
        out.concatenate(source + runStart, scanner.position - runStart);
        if (source[scanner.position] == 0) {
            return TOK_END;  // unterminated: the partial segment stays in `out`
        }
        int pairStart = scanner.position;
        ++scanner.position;
        out += '#';
        if (source[scanner.position] != '#') {
            return TOK_HASH;
        }
        if (scanner.segmentPairCheck != nullptr &&
            scanner.segmentPairCheck(scanner, source + contentStart, pairStart - contentStart)) {
            return TOK_HASH;  // the second "#" starts the next token
        }
        ++scanner.position;
        if (scanner.hashMode == 0) {
            out += '#';
        }
    }
}

// An operator character `c` has been read: passes what belongs to it.
int passOperator(TokenScanner& scanner, const char* source, int c) {
    const char* next = source + scanner.position;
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
                ++scanner.position;
            }
            return TOK_OPERATOR;
        case '!':
            if (next[0] == '=') {
                scanner.position += next[1] == '$' ? 2 : 1;
                return TOK_NOT_EQUAL;
            }
            if (next[0] == '?') {
                ++scanner.position;
                return TOK_OPERATOR;
            }
            return TOK_CHAR;
        case '&':
        case '|':
        case ':':
            if (next[0] == c) {
                ++scanner.position;
                return c == '&' ? TOK_AND : c == '|' ? TOK_OR : TOK_DOUBLE_COLON;
            }
            return TOK_CHAR;
        default:  // '.'
            if (isDigitByte(static_cast<unsigned char>(next[0]))) {
                ++scanner.position;
                passNumberRest(scanner, source, false);
                return TOK_NUMBER;
            }
            return TOK_CHAR;
    }
}

// The raw tokenizer behind nextToken. Apart from a #segment, a token is the
// stretch of the text it was read from, and is copied out in one piece.
int scanToken(TokenScanner& scanner, const char* source, vxstring& out) {
    int spaceStart = scanner.position;
    passRun(scanner, source, SpaceByte());
    scanner.leadingSpace.clear();
    scanner.leadingSpace.concatenate(source + spaceStart, scanner.position - spaceStart);
    out.clear();
    int begin = scanner.position;
    int c = static_cast<unsigned char>(source[begin]);
    if (c == 0) {
        return TOK_END;
    }
    ++scanner.position;  // not a line feed: white space is behind
    int code;
    switch (classOf(c)) {
        case CLASS_SINGLE:
            code = TOK_CHAR;
            break;
        case CLASS_OPERATOR:
            if (c == '#') {
                out += '#';
                return scanSegment(scanner, source, out);
            }
            code = passOperator(scanner, source, c);
            break;
        default:
            if (isDigitByte(c)) {
                passNumberRest(scanner, source, true);
                code = TOK_NUMBER;
            } else {
                passRun(scanner, source, WordByte());
                code = TOK_WORD;  // or a logical word or an identifier, known once copied
            }
            break;
    }
    out.concatenate(source + begin, scanner.position - begin);
    return code == TOK_WORD ? logicalWordCode(out) : code;
}

// scanToken, but a double-quoted string is read whole, token by token, so
// that a #segment inside it is taken whole and a quote inside the segment
// does not end the string. Two adjacent quotes are an escaped quote and stay
// doubled.
int scanValue(TokenScanner& scanner, const char* source, int keepQuotes, vxstring& out) {
    int code = scanToken(scanner, source, out);
    if (!lexIsText(out, "\"")) {
        return code;
    }
    // The white space before the opening quote stands in the text right
    // before it; it is the value's leading space again once the string is
    // read (taken from there, not kept in a copy of its own).
    int quoteAt = scanner.position - 1;
    int spaceLength = scanner.leadingSpace.length();
    out.clear();
    if (keepQuotes) {
        out += '"';
    }
    vxstring token;
    for (;;) {
        code = scanToken(scanner, source, token);
        if (code == TOK_END) {
            return TOK_END;
        }
        out += scanner.leadingSpace;
        if (!lexIsText(token, "\"")) {
            out += token;
            continue;
        }
        if (source[scanner.position] == '"') {
            ++scanner.position;  // a quote right after the quote: an escaped one
            out += "\"\"";
            continue;
        }
        if (keepQuotes) {
            out += '"';
        }
        scanner.leadingSpace.clear();
        scanner.leadingSpace.concatenate(source + quoteAt - spaceLength, spaceLength);
        return TOK_STRING;
    }
}

void startToken(TokenScanner& scanner) {
    scanner.tokenStart = scanner.position;
    scanner.tokenLine = scanner.line;
}

}  // namespace

int nextToken(TokenScanner& scanner, const char* source, vxstring& out) {
    startToken(scanner);
    return scanToken(scanner, orEmptyText(source), out);
}

int readValue(TokenScanner& scanner, const char* source, int keepQuotes, vxstring& out) {
    startToken(scanner);
    return scanValue(scanner, orEmptyText(source), keepQuotes, out);
}

int readSignedValue(TokenScanner& scanner, const char* source, int keepQuotes, vxstring& out) {
    startToken(scanner);
    source = orEmptyText(source);
    int code = scanValue(scanner, source, keepQuotes, out);
    if (code != TOK_MINUS && code != TOK_PLUS) {
        return code;
    }
    // The white space before the sign, as it stands in the text before it.
    int signAt = scanner.position - 1;
    int spaceLength = scanner.leadingSpace.length();
    vxstring value;
    code = scanValue(scanner, source, keepQuotes, value);
    out += value;
    scanner.leadingSpace.clear();
    scanner.leadingSpace.concatenate(source + signAt - spaceLength, spaceLength);
    return code;
}

int isIdentChar(int c) {
    return isLetterByte(c) || isDigitByte(c) || c == '_';
}

int isIntegerText(const char* text) {
    const char* p = orEmptyText(text);
    if (*p == '+' || *p == '-') {
        ++p;
    }
    if (!isDigitByte(static_cast<unsigned char>(*p))) {
        return 0;
    }
    while (isDigitByte(static_cast<unsigned char>(*p))) {
        ++p;
    }
    return *p == 0;
}

int classifyNumber(const char* text) {
    const char* p = orEmptyText(text);
    if (*p == '+' || *p == '-') {
        ++p;
    }
    int digits = 0;
    int points = 0;
    for (; isDigitByte(static_cast<unsigned char>(*p)) || *p == '.'; ++p) {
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
    const char* p = orEmptyText(text);
    if (*p == '+' || *p == '-') {
        ++p;
    }
    int digits = 0;
    int points = 0;
    for (; *p; ++p) {
        if (isDigitByte(static_cast<unsigned char>(*p))) {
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
    const char* whole = orEmptyText(text);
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
    const char* p = orEmptyText(text);
    size_t n = std::strlen(p);
    return n >= 2 && p[0] == '"' && p[n - 1] == '"';
}

int isIdentifierText(const char* text) {
    const char* p = orEmptyText(text);
    if (!isLetterByte(static_cast<unsigned char>(*p))) {
        return 0;
    }
    for (++p; *p; ++p) {
        if (!isIdentChar(static_cast<unsigned char>(*p))) {
            return 0;
        }
    }
    return 1;
}

int logicalWordCode(const char* text) {
    const char* t = orEmptyText(text);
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

bool equalsWordNoCase(const char* a, const char* b) {
    return lexEqualsNoCase(orEmptyText(a), orEmptyText(b));
}
