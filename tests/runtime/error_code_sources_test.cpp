// The server raises its errors by their rows in the code table
// (ErrorCode::FILE_NOT_OPENED), never by a code written as a string: such a
// literal has no row, so no test sees that the message file has its texts.
// The functions that still take a code as text (for codes that arrive as
// text, such as a thrown exception's) are checked here: no five-digit string
// literal may appear in a call to one of them anywhere in server/. The raise
// helpers of the folders take an ErrorCode, so the compiler checks those.
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace error_code_sources_test {

namespace {

// The functions and constructors that take an error code as text.
const char* const kCodeTakers[] = {
    "raiseScriptError", "raiseBuiltinError", "handleScriptError", "ZarvThrowedException",
    "loadErrorTexts",   "writeErrorPage",    "runErrorTemplate",  "isSoapDecodeFault",
};

struct Token {
    enum Kind { IDENTIFIER, STRING, OTHER } kind;
    std::string text;
    int line;
};

// Skips a quoted literal starting at source[i] (the opening quote); returns
// the index past its closing quote.
size_t skipQuoted(const std::string& source, size_t i, int& line) {
    char quote = source[i++];
    while (i < source.size() && source[i] != quote) {
        if (source[i] == '\\' && i + 1 < source.size())
            ++i;
        if (source[i] == '\n')
            ++line;
        ++i;
    }
    return i + 1;
}

// Skips a raw string literal whose R is at source[i].
size_t skipRaw(const std::string& source, size_t i, int& line) {
    size_t open = source.find('(', i);
    std::string close = ")" + source.substr(i + 2, open - i - 2) + "\"";
    size_t end = source.find(close, open);
    end = end == std::string::npos ? source.size() : end + close.size();
    for (size_t k = i; k < end; ++k)
        line += source[k] == '\n';
    return end;
}

// C++ source as identifiers, string literals and single other characters;
// comments, character literals, numbers and blanks are dropped.
std::vector<Token> tokenize(const std::string& source) {
    std::vector<Token> tokens;
    int line = 1;
    size_t i = 0;
    while (i < source.size()) {
        char c = source[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (source.compare(i, 2, "//") == 0) {
            i = source.find('\n', i);
            i = i == std::string::npos ? source.size() : i;
        } else if (source.compare(i, 2, "/*") == 0) {
            size_t end = source.find("*/", i + 2);
            end = end == std::string::npos ? source.size() : end + 2;
            for (size_t k = i; k < end; ++k)
                line += source[k] == '\n';
            i = end;
        } else if (source.compare(i, 2, "R\"") == 0) {
            i = skipRaw(source, i, line);
        } else if (c == '"') {
            size_t start = i;
            int first = line;
            i = skipQuoted(source, i, line);
            tokens.push_back({Token::STRING, source.substr(start, i - start), first});
        } else if (c == '\'') {
            i = skipQuoted(source, i, line);
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t start = i;
            while (i < source.size() &&
                   (std::isalnum(static_cast<unsigned char>(source[i])) || source[i] == '_'))
                ++i;
            tokens.push_back({Token::IDENTIFIER, source.substr(start, i - start), line});
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            // A number, digit separators included ('), so that they are not
            // taken for a character literal.
            while (i < source.size() && (std::isalnum(static_cast<unsigned char>(source[i])) ||
                                         source[i] == '\'' || source[i] == '.'))
                ++i;
        } else {
            if (!std::isspace(static_cast<unsigned char>(c)))
                tokens.push_back({Token::OTHER, std::string(1, c), line});
            ++i;
        }
    }
    return tokens;
}

bool isCodeLiteral(const std::string& literal) {
    if (literal.size() != 7)
        return false;
    for (size_t k = 1; k < 6; ++k) {
        if (!std::isdigit(static_cast<unsigned char>(literal[k])))
            return false;
    }
    return true;
}

bool takesCodeText(const std::string& name) {
    for (const char* taker : kCodeTakers) {
        if (name == taker)
            return true;
    }
    return false;
}

// "line: literal" for each five-digit string literal among the arguments of
// a call to a function that takes a code as text.
std::vector<std::string> bareCodes(const std::string& source) {
    std::vector<std::string> found;
    std::vector<Token> tokens = tokenize(source);
    for (size_t k = 0; k + 1 < tokens.size(); ++k) {
        if (tokens[k].kind != Token::IDENTIFIER || !takesCodeText(tokens[k].text) ||
            tokens[k + 1].text != "(")
            continue;
        int depth = 0;
        for (size_t j = k + 1; j < tokens.size(); ++j) {
            const Token& token = tokens[j];
            if (token.kind == Token::OTHER && token.text == "(")
                ++depth;
            else if (token.kind == Token::OTHER && token.text == ")" && --depth == 0)
                break;
            else if (token.kind == Token::STRING && isCodeLiteral(token.text))
                found.push_back(std::to_string(token.line) + ": " + token.text);
        }
    }
    return found;
}

TEST(ErrorCodeSources, TheCheckFindsACodeOnlyInACallThatTakesCodeText) {
    const struct {
        const char* source;
        std::vector<std::string> found;
    } kCases[] = {
        {"raiseScriptError(context, \"10260\", out, nullptr, 0);", {"1: \"10260\""}},
        {"x;\nraiseBuiltinError(context,\n    \"10250\", f(\"a\"), nullptr);", {"3: \"10250\""}},
        {"throw ZarvThrowedException(\"12080\", nullptr, 1);", {"1: \"12080\""}},
        {"int c = isSoapDecodeFault ( \"20001\" );", {"1: \"20001\""}},
        {"raiseScriptError(context, ErrorCode::FILE_NOT_OPENED, out, nullptr, 0);", {}},
        {"// raiseScriptError(context, \"10260\", out, nullptr, 0);", {}},
        {"/* raiseScriptError(context, \"10260\",\n out, nullptr, 0); */", {}},
        {"log(\"raiseScriptError(context, \\\"10260\\\")\");", {}},
        {"const char* s = R\"x(raiseScriptError(c, \"10260\"))x\";", {}},
        {"return withinBound(text, \"32767\", \"32768\");", {}},
        {"int raiseScriptError(CScriptContext* context, const char* code);", {}},
        {"char q = '\"'; raiseScriptError(c, code, o, \"123456\", 0);", {}},
        {"int n = 1'000; raiseScriptError(c, \"10810\", o, nullptr, 0);", {"1: \"10810\""}},
        {"myRaiseScriptError(c, \"10810\");", {}},
    };
    for (const auto& row : kCases)
        EXPECT_EQ(bareCodes(row.source), row.found) << row.source;
}

TEST(ErrorCodeSources, NoServerSourceRaisesABareCode) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(zarvtest::sourceDir()) / "server";
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::path& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h"))
            continue;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        ++files;
        for (const std::string& where : bareCodes(text.str()))
            ADD_FAILURE() << path.string() << ":" << where
                          << ": a code written as text; name its row in server/core/error_codes.h";
    }
    // The scan saw the sources, not an empty or misplaced folder.
    EXPECT_GT(files, 100) << root;
}

}  // namespace

}  // namespace error_code_sources_test
