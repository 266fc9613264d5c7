#include "server/core/line_tokenizer.h"

#include <strings.h>

#include <cstring>

namespace {

bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isSingleCharToken(char c) {
    return c != '\0' && std::strchr("\"'(),;<>?@[\\]{}~", c) != nullptr;
}

bool isOperatorChar(char c) {
    return c != '\0' && std::strchr("!=&|:#.%*/^+-", c) != nullptr;
}

// Bytes from 128 up, control characters and DEL are word characters too.
bool isWordChar(char c) {
    return c != '\0' && !isWhite(c) && !isSingleCharToken(c) && !isOperatorChar(c);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int logicalWordCode(const std::string& word) {
    if (word.empty()) return LT_END;
    const char* w = word.c_str();
    if (strcasecmp(w, "and") == 0) return LT_AND;
    if (strcasecmp(w, "or") == 0) return LT_OR;
    if (strcasecmp(w, "not") == 0) return LT_NOT;
    if (!isLetter(word[0])) return LT_WORD;
    for (char c : word) {
        if (!isLetter(c) && !isDigit(c) && c != '_') return LT_WORD;
    }
    return LT_IDENT;
}

// Reads the text one character at a time, as the script lexer does: a
// character read beyond a token is given back and starts the next one.
class Scanner {
public:
    Scanner(const char* text, const LineTokenizerOptions& options) : m_text(text), m_options(options) {}

    // One token; false at the end (or an unterminated segment or quoted text).
    bool next(LineToken& token) {
        int code = m_options.quotedStrings ? scanValue(token) : scanToken(token);
        token.code = code;
        return code != LT_END;
    }

private:
    char get() {
        char c = m_text[m_pos];
        if (c != '\0') ++m_pos;
        return c;
    }

    void unget(char c) {
        if (m_pos > 0 && c != '\0') --m_pos;
    }

    // Takes the character when it is `wanted`, else leaves it.
    bool take(char wanted, std::string& out) {
        char c = get();
        if (c == wanted) {
            out += c;
            return true;
        }
        unget(c);
        return false;
    }

    int scanToken(LineToken& token) {
        token.text.clear();
        std::size_t before = m_pos;
        while (isWhite(m_text[m_pos])) ++m_pos;
        token.spaceBefore = m_pos > before;
        token.start = m_pos;
        char c = get();
        int code = c == '\0' ? LT_END : scanFrom(c, token.text);
        token.end = m_pos;
        return code;
    }

    int scanFrom(char c, std::string& out) {
        out += c;
        if (isSingleCharToken(c)) return LT_CHAR;
        switch (c) {
        case '%': case '*': case '/': case '^':
            return LT_OPERATOR;
        case '+':
            return LT_PLUS;
        case '-':
            return LT_MINUS;
        case '=':
            take('$', out);
            return LT_OPERATOR;
        case '!':
            if (take('=', out)) {
                take('$', out);
                return LT_NOT_EQUAL;
            }
            return take('?', out) ? LT_OPERATOR : LT_CHAR;
        case '&':
            return take('&', out) ? LT_AND : LT_CHAR;
        case '|':
            return take('|', out) ? LT_OR : LT_CHAR;
        case ':':
            return take(':', out) ? LT_DOUBLE_COLON : LT_CHAR;
        case '.': {
            char d = get();
            unget(d);
            if (!isDigit(d)) return LT_CHAR;
            readDigits(out);
            readExponent(out);
            return LT_NUMBER;
        }
        case '#':
            return scanSegment(out);
        default:
            break;
        }
        if (isDigit(c)) {
            readDigits(out);
            if (take('.', out)) readDigits(out);
            readExponent(out);
            return LT_NUMBER;
        }
        char w = get();
        while (isWordChar(w)) {
            out += w;
            w = get();
        }
        unget(w);
        return logicalWordCode(out);
    }

    void readDigits(std::string& out) {
        char c = get();
        while (isDigit(c)) {
            out += c;
            c = get();
        }
        unget(c);
    }

    // "e5", "E-3", "e+7" belong to the number; "e", "e+" or "e+x" do not.
    void readExponent(std::string& out) {
        char e = m_text[m_pos];
        if (e != 'e' && e != 'E') return;
        char n1 = m_text[m_pos + 1];
        if (isDigit(n1)) {
            out += get();
            readDigits(out);
        } else if ((n1 == '+' || n1 == '-') && isDigit(m_text[m_pos + 2])) {
            out += get();
            out += get();
            readDigits(out);
        }
    }

    // "#" at a token start; the "#" is already in `out`.
    int scanSegment(std::string& out) {
        if (m_options.hashMode < 0) return LT_CHAR;
        char c = get();
        if (c == '#') {
            if (m_options.hashMode == 0) out += c;
            return LT_CHAR;
        }
        unget(c);
        for (;;) {
            c = get();
            if (c == '\0') return LT_END;
            out += c;
            if (c != '#') continue;
            // A doubled "##" inside a segment: the lexer tries to compile the
            // text before it. Without the expression compiler, the segment
            // is taken to end at the first "#" of the pair, which is what
            // happens for every text that compiles; the second "#" starts
            // the next token.
            return LT_HASH;
        }
    }

    // A double-quoted text read as one token; other tokens as scanToken.
    int scanValue(LineToken& token) {
        int code = scanToken(token);
        if (code != LT_CHAR || token.text != "\"") return code;
        std::string text;
        LineToken part;
        for (;;) {
            std::size_t beforePart = m_pos;
            int partCode = scanToken(part);
            if (partCode == LT_END) return LT_END;
            std::string space(m_text + beforePart, part.start - beforePart);
            if (part.text != "\"") {
                text += space + part.text;
                continue;
            }
            std::size_t beforeLookAhead = m_pos;
            LineToken lookAhead;
            int aheadCode = scanToken(lookAhead);
            if (aheadCode == LT_CHAR && lookAhead.text == "\"" && !lookAhead.spaceBefore) {
                text += space + "\"\"";
                continue;
            }
            m_pos = beforeLookAhead;
            text += space;
            token.text = text;
            token.end = m_pos;
            return LT_STRING;
        }
    }

    const char* m_text;
    const LineTokenizerOptions& m_options;
    std::size_t m_pos = 0;
};

}  // namespace

std::vector<LineToken> tokenizeLine(const char* text, const LineTokenizerOptions& options) {
    std::vector<LineToken> tokens;
    if (text == nullptr) return tokens;
    Scanner scanner(text, options);
    LineToken token;
    while (scanner.next(token)) tokens.push_back(token);
    return tokens;
}
