#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>

#include "server/compiler/expr_codes.h"
#include "tests/compiler/compile_helpers.h"

// Allocation failures on demand: the chain utilities allocate with
// new (std::nothrow), and a copy that runs short must give 0 and leave
// nothing behind (the sanitizer run checks that nothing leaks).
namespace {
std::atomic<long> g_allocationsBeforeFailure{-1};  // -1: never fail

bool allocationFails() {
    long left = g_allocationsBeforeFailure.load();
    if (left < 0) {
        return false;
    }
    if (left == 0) {
        return true;
    }
    g_allocationsBeforeFailure.store(left - 1);
    return false;
}
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (allocationFails()) {
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (allocationFails()) {
        return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

struct FailAfter {
    explicit FailAfter(long allocations) { g_allocationsBeforeFailure = allocations; }
    ~FailAfter() { g_allocationsBeforeFailure = -1; }
};

std::string printed(const ExprNode* chain) {
    std::string out;
    int exact = printExprChain(chain, out);
    return exact ? out : out + " <links broken>";
}

// A chain that uses every owned part: a path member with an index, a method
// call inside the path with arguments (one empty, one passed out), a child
// index and a call argument array.
const char* kRichText = "a[i + 1].list(out x, , \"q\").item[j] & Len(Mid(s, 1, 2)) & obj.m(in y, )";

TEST(ExprChain, CopiesAreDeepAndFreedOnce) {
    ExprNode* source = compileChain(kRichText);
    ASSERT_NE(source, nullptr);
    std::string before = printed(source);
    EXPECT_EQ(before,
              "var a[var i, num 1, OPR_ADD].list(out: var x; null; str \"q\").item[var j], "
              "call Len#25(call Mid#29(var s; num 1; num 2)), OPR_CONCAT, "
              "call obj.m#0(var y; null), OPR_CONCAT");

    ExprNode* copy = nullptr;
    ASSERT_EQ(copyExprChain(source, copy), 1);
    EXPECT_EQ(printed(copy), before);

    // Nothing is shared: not a node, not an argument array, not a text buffer.
    EXPECT_NE(copy, source);
    EXPECT_NE(copy->path, source->path);
    EXPECT_NE(copy->path->index, source->path->index);
    EXPECT_NE(copy->path->next->args, source->path->next->args);
    EXPECT_NE(copy->path->next->args[0], source->path->next->args[0]);
    EXPECT_NE(copy->child, source->child);
    EXPECT_NE(copy->text.GetBufferPtr(), source->text.GetBufferPtr());
    EXPECT_EQ(copy->text.shareCount(), 0);
    EXPECT_EQ(source->text.shareCount(), 0);

    // A copied first argument keeps its pass mode; an empty argument stays null.
    EXPECT_EQ(copy->path->next->args[0]->passMode, PASS_OUT);
    EXPECT_EQ(copy->path->next->args[1], nullptr);
    EXPECT_EQ(copy->path->next->argCount, 3);

    freeExprChain(copy);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(printed(source), before);  // the source is intact
    freeExprChain(source);
    EXPECT_EQ(source, nullptr);
}

TEST(ExprChain, CopyOfAnArgumentsFirstNodeKeepsItsPassMode) {
    ExprNode* call = compileChain("obj.m(inout a + 1)");
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(call->argCount, 1);
    ExprNode* first = call->args[0];
    ASSERT_EQ(first->passMode, PASS_INOUT);
    EXPECT_EQ(first->next->passMode, 0);

    ExprNode* single = nullptr;
    ASSERT_EQ(copyExprNode(first, single), 1);
    EXPECT_EQ(single->passMode, PASS_INOUT);
    EXPECT_EQ(single->next, nullptr);
    EXPECT_EQ(single->prev, nullptr);
    deleteExprNode(single);

    ExprNode* clone = nullptr;
    ASSERT_EQ(cloneExprNode(call, clone), 1);
    EXPECT_EQ(clone->path, nullptr);  // a clone takes no path or child
    EXPECT_EQ(printed(clone), "call m#0(inout: var a, num 1, OPR_ADD)");
    deleteExprNode(clone);
    freeExprChain(call);
}

TEST(ExprChain, ArrayCopies) {
    ExprNode** none = reinterpret_cast<ExprNode**>(1);
    EXPECT_EQ(copyExprArray(3, nullptr, none), 1);
    EXPECT_EQ(none, nullptr);

    ExprNode* a = compileChain("a + 1");
    ExprNode* source[3] = {a, nullptr, nullptr};
    ExprNode** copy = nullptr;
    ASSERT_EQ(copyExprArray(3, source, copy), 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(printed(copy[0]), "var a, num 1, OPR_ADD");
    EXPECT_EQ(copy[1], nullptr);
    EXPECT_EQ(copy[2], nullptr);
    freeExprChain(copy[0]);
    delete[] copy;
    freeExprChain(a);
}

TEST(ExprChain, EmptyReferences) {
    ExprNode* empty = nullptr;
    freeExprChain(empty);
    EXPECT_EQ(empty, nullptr);
    freeVarPath(nullptr);
    deleteExprNode(nullptr);
    ExprNode* copy = reinterpret_cast<ExprNode*>(1);
    EXPECT_EQ(copyExprChain(nullptr, copy), 1);
    EXPECT_EQ(copy, nullptr);
    VarPathPart* path = reinterpret_cast<VarPathPart*>(1);
    EXPECT_EQ(copyVarPath(nullptr, path), 1);
    EXPECT_EQ(path, nullptr);
}

// Every allocation of a copy in turn runs short: each attempt gives 0 and
// an empty result, and the source stays whole.
TEST(ExprChain, AFailedCopyLeavesNothingBehind) {
    ExprNode* source = compileChain(kRichText);
    ASSERT_NE(source, nullptr);
    std::string before = printed(source);
    int failures = 0;
    for (long allowed = 0; allowed < 10000; ++allowed) {
        ExprNode* copy = reinterpret_cast<ExprNode*>(1);
        int ok;
        {
            FailAfter fail(allowed);
            ok = copyExprChain(source, copy);
        }
        if (ok) {
            EXPECT_EQ(printed(copy), before);
            freeExprChain(copy);
            break;
        }
        ++failures;
        EXPECT_EQ(copy, nullptr) << allowed;
    }
    EXPECT_GT(failures, 20);  // the copy needed that many allocations, each of which failed once
    EXPECT_EQ(printed(source), before);

    for (long allowed = 0; allowed < 1000; ++allowed) {
        VarPathPart* path = reinterpret_cast<VarPathPart*>(1);
        int ok;
        {
            FailAfter fail(allowed);
            ok = copyVarPath(source->path, path);
        }
        if (ok) {
            freeVarPath(path);
            break;
        }
        EXPECT_EQ(path, nullptr) << allowed;
    }

    ExprNode* literal = reinterpret_cast<ExprNode*>(1);
    {
        FailAfter fail(0);
        EXPECT_EQ(newLiteralNode("x", VT_STRING, literal), 0);
    }
    EXPECT_EQ(literal, nullptr);
    freeExprChain(source);
}

// A compile that runs short of memory at any point ends without a crash, a
// leak or a chain with broken links; once nothing runs short it gives the
// full chain.
TEST(ExprChain, CompileRunningShortEndsCleanly) {
    const std::string expected = dumpExpr(kRichText);
    for (long allowed = 0; allowed < 100000; ++allowed) {
        std::string result;
        bool ranShort;
        {
            FailAfter fail(allowed);
            result = dumpExpr(kRichText);
            ranShort = g_allocationsBeforeFailure.load() == 0;
        }
        EXPECT_EQ(result.find("<links broken>"), std::string::npos) << allowed;
        if (!ranShort) {
            EXPECT_EQ(result, expected);
            break;
        }
    }
}

TEST(ExprChain, NodesAndLinks) {
    ExprNode* literal = nullptr;
    ASSERT_EQ(newLiteralNode("5", VT_DOUBLE, literal), 1);
    EXPECT_EQ(literal->kind, NODE_OPERAND);
    EXPECT_EQ(literal->operandKind, OPERAND_LITERAL);
    EXPECT_EQ(literal->valueType, VT_DOUBLE);
    EXPECT_STREQ(literal->text, "5");

    ExprNode* chain = nullptr;
    appendExprNode(chain, literal);
    ExprNode* name = nullptr;
    ASSERT_EQ(newLiteralNode("counter", 0, name), 1);
    appendExprNode(chain, name);
    EXPECT_EQ(printed(chain), "num 5, name counter");
    EXPECT_EQ(name->prev, literal);

    // A group's members go after the chain's last node.
    ExprNode* group = new ExprNode;
    group->kind = NODE_GROUP;
    ExprNode* more = compileChain("a + b");
    group->next = more;
    spliceExprChain(chain, group);
    EXPECT_EQ(group->next, nullptr);
    delete group;
    EXPECT_EQ(printed(chain), "num 5, name counter, var a, var b, OPR_ADD");

    // The printer notices a broken back link.
    ExprNode* saved = chain->next->prev;
    chain->next->prev = nullptr;
    std::string out;
    EXPECT_EQ(printExprChain(chain, out), 0);
    chain->next->prev = saved;

    ExprNode* other = compileChain("x");
    initExprNode(other);
    EXPECT_EQ(other->text.length(), 0);
    EXPECT_EQ(other->kind, 0);
    delete other;
    freeExprChain(chain);
}

struct RewriteCase {
    const char* text;
    const char* expected;
};

void PrintTo(const RewriteCase& c, std::ostream* os) {
    *os << caseLabel(c.text);
}

class Rewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(Rewrite, QuotedTextBecomesAConcatenation) {
    const RewriteCase& c = GetParam();
    ScriptLexer lexer;
    vxstring text(c.text);
    EXPECT_EQ(rewriteHashString(lexer, text), 1);
    EXPECT_STREQ(text, c.expected) << "text: " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Rewrite,
    ::testing::Values(RewriteCase{"\"Total #n# items\"", "\"Total \" & (n) & \" items\""},
                      RewriteCase{"\"#a##b#\"", "(a) & (b)"}, RewriteCase{"\"#a#\"", "(a)"},
                      RewriteCase{"\"#a# #b#\"", "(a) & \" \" & (b)"},
                      RewriteCase{"\"abc\"", "\"abc\""}, RewriteCase{"abc", "\"abc\""},
                      RewriteCase{"\"\"", ""}, RewriteCase{"", ""},
                      RewriteCase{"\"x #abc\"", "\"x \""}, RewriteCase{"\"#abc\"", ""},
                      RewriteCase{"\"a ## b\"", "\"a ## b\""},
                      RewriteCase{"\"say \"\"hi\"\" #n#\"", "\"say \"\"hi\"\" \" & (n)"},
                      RewriteCase{"\"  #Len(s)#  \"", "\"  \" & (Len(s)) & \"  \""},
                      RewriteCase{"\"#f(1,##)#\"", "(f(1,##))"}));

TEST(Rewrite, TheRewrittenTextCompiles) {
    ScriptLexer lexer;
    vxstring text("\"Total #n + 1# items\"");
    rewriteHashString(lexer, text);
    EXPECT_EQ(dumpExpr(text),
              "str \"Total \", var n, num 1, OPR_ADD, OPR_CONCAT, str \" items\", OPR_CONCAT");
}

}  // namespace
