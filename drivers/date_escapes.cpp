#include "drivers/date_escapes.h"

#include <cstring>
#include <string_view>

// backslash texts, dollar quotes, nested comments, delimited texts, time literals
const SqlDialect kPostgresDialect = {true, true, true, false, true};
const SqlDialect kOracleDialect = {false, false, false, true, false};

namespace {

constexpr size_t kNone = std::string_view::npos;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A character that continues a name: a prefix letter (E'...', q'...') or
// a $ right after one belongs to the name, not to a quote.
bool isNameChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
           u == '$' || u >= 0x80;
}

bool startsName(char c) {
    return isNameChar(c) && c != '$' && (c < '0' || c > '9');
}

bool follows(std::string_view s, size_t at, const char* text) {
    return s.compare(at, std::strlen(text), text) == 0;
}

// One past the text quoted by s[at], where a doubled quote stands for one
// inside it and, with `backslash`, \ takes the next character along; kNone
// when the quote is not closed.
size_t closingQuote(std::string_view s, size_t at, bool backslash) {
    char quote = s[at];
    for (size_t i = at + 1; i < s.size(); ++i) {
        if (backslash && s[i] == '\\') {
            ++i;
        } else if (s[i] == quote) {
            if (i + 1 < s.size() && s[i + 1] == quote)
                ++i;
            else
                return i + 1;
        }
    }
    return kNone;
}

// The tag of a dollar quote opening at `at` ("$$" or "$tag$"), or "".
std::string_view dollarTag(std::string_view s, size_t at) {
    if (at > 0 && isNameChar(s[at - 1]))
        return {};  // part of a name
    size_t i = at + 1;
    if (i < s.size() && startsName(s[i])) {
        while (i < s.size() && isNameChar(s[i]) && s[i] != '$')
            ++i;
    }
    if (i < s.size() && s[i] == '$')
        return s.substr(at, i + 1 - at);
    return {};
}

size_t blockCommentEnd(std::string_view s, size_t at, bool nested) {
    int depth = 0;
    for (size_t i = at; i + 1 < s.size();) {
        if (follows(s, i, "*/")) {
            i += 2;
            if (--depth == 0)
                return i;
        } else if (follows(s, i, "/*") && (nested || depth == 0)) {
            ++depth;
            i += 2;
        } else {
            ++i;
        }
    }
    return s.size();
}

// Oracle's q'<d>...<d>' with a bracket closed by its pair.
size_t delimitedTextEnd(std::string_view s, size_t quote) {
    if (quote + 1 >= s.size())
        return s.size();
    char open = s[quote + 1];
    const char* pairs = "[](){}<>";
    const char* pair = std::strchr(pairs, open);
    char close = pair != nullptr && open != '\0' && (pair - pairs) % 2 == 0 ? pair[1] : open;
    for (size_t i = quote + 2; i + 1 < s.size(); ++i) {
        if (s[i] == close && s[i + 1] == '\'')
            return i + 2;
    }
    return s.size();
}

// A prefix letter of a quote at `at` (E'...', q'...', Nq'...'): it must not
// end a longer name.
bool isQuotePrefix(std::string_view s, size_t at, const char* letters) {
    if (at + 1 >= s.size() || s[at + 1] != '\'' || std::strchr(letters, s[at]) == nullptr)
        return false;
    if (at == 0 || !isNameChar(s[at - 1]))
        return true;
    bool national = s[at - 1] == 'n' || s[at - 1] == 'N';
    return national && (at == 1 || !isNameChar(s[at - 2]));
}

// One past the quoted text, quoted name or comment that starts at `at`;
// `at` when none does. Not closed: it runs to the end of the statement.
size_t skipQuoted(std::string_view s, size_t at, const SqlDialect& dialect) {
    char c = s[at];
    if (c == '\'' || c == '"') {
        size_t end = closingQuote(s, at, false);
        return end == kNone ? s.size() : end;
    }
    if (dialect.backslashTexts && isQuotePrefix(s, at, "eE")) {
        size_t end = closingQuote(s, at + 1, true);
        return end == kNone ? s.size() : end;
    }
    if (dialect.delimitedTexts && isQuotePrefix(s, at, "qQ"))
        return delimitedTextEnd(s, at + 1);
    if (follows(s, at, "--")) {
        size_t end = s.find('\n', at);
        return end == kNone ? s.size() : end + 1;
    }
    if (follows(s, at, "/*"))
        return blockCommentEnd(s, at, dialect.nestedComments);
    if (dialect.dollarQuotes && c == '$') {
        std::string_view tag = dollarTag(s, at);
        if (!tag.empty()) {
            size_t end = s.find(tag, at + tag.size());
            return end == kNone ? s.size() : end + tag.size();
        }
    }
    return at;
}

size_t skipBlanks(std::string_view s, size_t at) {
    while (at < s.size() && isBlank(s[at]))
        ++at;
    return at;
}

// The escape {d|t|ts '...'} at `at` as a typed literal into `out`; one past
// its closing brace, or kNone when no such escape starts there.
size_t typedLiteral(std::string_view s, size_t at, const SqlDialect& dialect, std::string& out) {
    size_t i = skipBlanks(s, at + 1);
    size_t word = i;
    while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z')))
        ++i;
    std::string keyword;
    for (char c : s.substr(word, i - word))
        keyword += static_cast<char>(c | 0x20);
    const char* typed = keyword == "d"                           ? "DATE"
                        : keyword == "ts"                        ? "TIMESTAMP"
                        : keyword == "t" && dialect.timeLiterals ? "TIME"
                                                                 : nullptr;
    if (typed == nullptr)
        return kNone;
    i = skipBlanks(s, i);
    if (i >= s.size() || s[i] != '\'')
        return kNone;
    size_t textEnd = closingQuote(s, i, false);
    if (textEnd == kNone)
        return kNone;
    size_t brace = skipBlanks(s, textEnd);
    if (brace >= s.size() || s[brace] != '}')
        return kNone;
    out += typed;
    out += ' ';
    out += s.substr(i, textEnd - i);
    return brace + 1;
}

}  // namespace

std::string translateDateEscapes(const char* sql, const SqlDialect& dialect) {
    std::string_view s = sql != nullptr ? sql : "";
    if (s.find('{') == kNone)
        return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t end = skipQuoted(s, i, dialect);
        if (end != i) {
            out.append(s.substr(i, end - i));
            i = end;
            continue;
        }
        end = s[i] == '{' ? typedLiteral(s, i, dialect, out) : kNone;
        if (end != kNone)
            i = end;
        else
            out += s[i++];
    }
    return out;
}
