// Small helpers shared by the compiler tests.
#pragma once

#include <pthread.h>

#include <functional>
#include <ostream>
#include <string>

#include "server/compiler/chain_printer.h"
#include "server/compiler/expr_chain.h"
#include "server/compiler/expr_compiler.h"
#include "server/compiler/script_lexer.h"
#include "tests/support/thread_stack.h"

// Compiles `text` the way every caller does (parseExpression, always
// finishExpression, take the result only when both gave something). The
// chain belongs to the caller; null when the text is refused.
inline ExprNode* compileChain(const char* text, int hashMode = -1) {
    ScriptLexer lexer;
    lexer.hashMode = hashMode;
    int parsed = parseExpression(lexer, text);
    finishExpression(lexer);
    if (!parsed || lexer.result == nullptr) {
        return nullptr;
    }
    ExprNode* chain = lexer.result;
    lexer.result = nullptr;
    return chain;
}

// The printed chain, "<refused>" for a refused text; broken links are
// reported in the text so that every dump check also checks the links.
inline std::string dumpExpr(const char* text, int hashMode = -1) {
    ExprNode* chain = compileChain(text, hashMode);
    if (chain == nullptr) {
        return "<refused>";
    }
    std::string out;
    int exact = printExprChain(chain, out);
    freeExprChain(chain);
    if (!exact) {
        out += " <links broken>";
    }
    return out;
}

// A label for a table row in test names: letters and digits as they are,
// every other byte as "_" and its hexadecimal code, at most 60 characters,
// so that no name carries characters that test runners treat specially.
inline std::string caseLabel(const char* text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string label;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
         *p && label.size() < 60; ++p) {
        if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')) {
            label += static_cast<char>(*p);
        } else {
            label += '_';
            label += kHex[*p >> 4];
            label += kHex[*p & 15];
        }
    }
    return label.empty() ? "empty" : label;
}

// Which sanitizer the test is built with: gcc says so with __SANITIZE_*__,
// clang only through __has_feature.
#if defined(__SANITIZE_THREAD__)
#define ZARV_TEST_THREAD_SANITIZER 1
#elif defined(__SANITIZE_ADDRESS__)
#define ZARV_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZARV_TEST_THREAD_SANITIZER 1
#elif __has_feature(address_sanitizer)
#define ZARV_TEST_ADDRESS_SANITIZER 1
#endif
#endif

// A request worker's stack: compiles at run time take text from requests,
// so the limits must hold on a thread of this size. Sanitized builds need
// several times the stack for the same frames (the thread sanitizer more
// than the address sanitizer), so only the plain build measures the limits
// against the real frame sizes.
#if defined(ZARV_TEST_THREAD_SANITIZER)
constexpr size_t kWorkerStackSize = 8 * 256 * 1024;
#elif defined(ZARV_TEST_ADDRESS_SANITIZER)
constexpr size_t kWorkerStackSize = 4 * 256 * 1024;
#else
constexpr size_t kWorkerStackSize = 256 * 1024;
#endif

// Runs `work` on a thread with the given stack size and waits for it.
inline void runOnThreadWithStack(size_t stackSize, const std::function<void()>& work) {
    if (!zarvtest::runOnStack(stackSize, work))
        work();  // no thread to be had: run here rather than skip the checks
}
