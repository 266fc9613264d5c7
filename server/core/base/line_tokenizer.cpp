#include "server/core/base/line_tokenizer.h"

#include <atomic>

#include "common/vxstring.h"
#include "server/core/base/token_scanner.h"

namespace {

// Set by the start-up wiring before any thread starts, then only read; atomic
// because a test sets it again while threads of earlier tests may read lines.
std::atomic<SegmentPairCheck> lineSegmentPairCheck{nullptr};

}  // namespace

void setLineSegmentPairCheck(SegmentPairCheck check) {
    lineSegmentPairCheck.store(check, std::memory_order_relaxed);
}

// The scanner of the script lexer cuts the line, so configuration files and
// scripts agree on every token, #segments and quoted texts included.
std::vector<LineToken> tokenizeLine(const char* text, const LineTokenizerOptions& options) {
    std::vector<LineToken> tokens;
    if (text == nullptr)
        return tokens;
    TokenScanner scanner;
    scanner.hashMode = options.hashMode;
    scanner.segmentPairCheck = lineSegmentPairCheck.load(std::memory_order_relaxed);
    vxstring out;
    for (;;) {
        int code = options.quotedStrings ? readValue(scanner, text, 0, out)
                                         : nextToken(scanner, text, out);
        if (code == TOK_END)
            break;
        LineToken token;
        token.code = code;
        token.text.assign(static_cast<const char*>(out), static_cast<std::size_t>(out.length()));
        token.start = static_cast<std::size_t>(scanner.tokenStart + scanner.leadingSpace.length());
        token.end = static_cast<std::size_t>(scanner.position);
        token.spaceBefore = !scanner.leadingSpace.empty();
        tokens.push_back(token);
    }
    return tokens;
}
