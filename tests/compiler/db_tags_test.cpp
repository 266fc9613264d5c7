// The query tags' parsers: keldbquery's slots, body and end search,
// kelDbSet's defaults and required datasource, and the attribute-less
// transaction tags with their nesting and bodies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/compiler/opcodes/db_query.h"
#include "server/compiler/opcodes/db_set.h"
#include "server/compiler/opcodes/none.h"
#include "tests/compiler/parse_test_helpers.h"

namespace db_tags_test {

// The body "select #x#" is compiled into an OP_TEXT and an OP_OUTPUT_EXPR for x. Slots not given
// print "-". Maxrows, Startrow, Debug and Timeout default to the chain 1 then OPR_NEG,
// EnableCursor to 0 and DelayExecute to 1.
TEST(DbTags, QueryWithBodyCompilesTheStatementInHashMode) {
    auto parsed = parseText("<keldbquery name=\"q\" datasource=\"d\">select #x#</keldbquery>", 0);
    EXPECT_EQ(parsed->result, 1);
    EXPECT_EQ(parsed->context.failed, 0);
    EXPECT_EQ(parsed->dump(),
              "OP_DB_QUERY 8 line 1\n"
              "  slot 0 Name: name q\n"
              "  slot 1 Datasource: str \"d\"\n"
              "  slot 2 Sql: -\n"
              "  slot 3 Maxrows: num 1, OPR_NEG\n"
              "  slot 4 Startrow: num 1, OPR_NEG\n"
              "  slot 5 Debug: num 1, OPR_NEG\n"
              "  slot 6 EnableCursor: num 0\n"
              "  slot 7 Timeout: num 1, OPR_NEG\n"
              "  slot 8 BinaryField: -\n"
              "  slot 9 DsnPassword: -\n"
              "  slot 10 DelayExecute: num 1\n"
              "  body:\n"
              "    OP_TEXT 5 line 1 text \"select \"\n"
              "    OP_OUTPUT_EXPR 6 line 1\n"
              "      slot 0 Expr: var x\n");
}

// With sql given the tag takes no body. The later end tag is dropped, and so is the line end right
// after the opening tag, leaving "after" as the next text.
TEST(DbTags, QueryWithSqlHasNoBodyAndItsEndTagVanishes) {
    auto parsed = parseText("<keldbquery name=q dsn=d sql=\"select 1\">\nafter</keldbquery>", 0);
    EXPECT_EQ(parsed->result, 1);
    ASSERT_EQ(opcodesOf(parsed->list()), (std::vector<int>{OP_DB_QUERY, OP_TEXT}));
    EXPECT_EQ(parsed->list()->body, nullptr);
    EXPECT_EQ(parsed->list()->slotCount, 11);
    EXPECT_EQ(exprChainText(parsed->list()->slots[DbQuerySlot::Sql]), "str \"select 1\"");
    EXPECT_STREQ(parsed->list()->next->text, "after");
}

// Query tags do not nest: the first end tag closes the outer query. The second end tag then has no
// opening and fails the compile.
TEST(DbTags, QueryDoesNotNestTheFirstEndTagEndsIt) {
    auto parsed = parseText(
        "<keldbquery name=a dsn=d>x<keldbquery name=b dsn=d>y</keldbquery>z</keldbquery>", 0);
    EXPECT_EQ(parsed->context.failed, 1);
    EXPECT_NE(parsed->listing.find("Inproper ending of keldbquery"), std::string::npos)
        << parsed->listing;
}

// The end search ignores SQL quotes. The end tag inside '...' closes the body, and the closing
// quote becomes following text.
TEST(DbTags, QueryEndTagInsideAnSqlLiteralEndsTheBody) {
    auto parsed = parseText("<keldbquery name=q dsn=d>select '</keldbquery>'", 0);
    EXPECT_EQ(parsed->result, 1);
    ASSERT_NE(parsed->list()->body, nullptr);
    EXPECT_STREQ(parsed->list()->body->text, "select '");
    ASSERT_NE(parsed->list()->next, nullptr);
    EXPECT_STREQ(parsed->list()->next->text, "'");
}

// result is the value parseText is expected to report for the source, checked apart from the
// message.
struct MessageCase {
    const char* name;
    const char* source;
    const char* message;  // expected in the listing; null: no message at all
    int count;            // how often
    int result;
};

// A message can be reported while the walk still returns 1. An empty but given datasource is
// accepted; only a missing one is reported.
TEST(DbTags, Messages) {
    const MessageCase cases[] = {
        {"no end tag without sql", "<keldbquery name=q dsn=d>select 1",
         "Inproper ending of keldbquery", 1, 0},
        {"two unknown attributes, one message", "<keldbquery dsn=d sql=\"x\" foo bar=1>",
         "Illegal parameter in keldbquery", 1, 1},
        {"no datasource", "<keldbquery sql=\"x\">",
         "Datasource string can not be empty in keldbquery", 1, 1},
        {"empty datasource is given", "<keldbquery datasource=\"\" sql=\"x\">", nullptr, 0, 1},
        {"kelDbSet without dsn", "<kelDbSet Host=\"h\">",
         "Dsn(DataSource) parameter can not be empty in kelDbSet", 1, 1},
        {"transaction with an attribute", "<keldbtransaction x>a</keldbtransaction>",
         "Inproper ending of keldbtransaction", 1, 0},
        {"rollback without its >", "<keldbrollback<kelbeep>", "Inproper ending of keldbrollback", 1,
         1},
        // The compile stops at the transaction's own line, not where the search ended.
        {"transaction without its end tag", "x\n<keldbtransaction>body\nmore",
         "2: keldbtransaction is not endded correctly<BR>\n", 1, 0},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parseText(c.source, 0);
        EXPECT_EQ(parsed->result, c.result) << parsed->listing;
        if (c.message == nullptr) {
            // With no message expected, the listing must not contain "FONT" at all.
            EXPECT_EQ(parsed->listing.find("FONT"), std::string::npos) << parsed->listing;
            continue;
        }
        // Each search restarts one past the last hit, so every occurrence is counted. This is how
        // "two unknown attributes" is shown to give exactly one message.
        int found = 0;
        for (size_t at = parsed->listing.find(c.message); at != std::string::npos;
             at = parsed->listing.find(c.message, at + 1))
            ++found;
        EXPECT_EQ(found, c.count) << parsed->listing;
    }
}

// A bare Debug or EnableCursor, with no value, compiles to the number 1.
TEST(DbTags, BareDebugAndEnableCursorAreOne) {
    auto parsed = parseText("<keldbquery dsn=d sql=\"x\" debug EnableCursor>", 0);
    EXPECT_EQ(exprChainText(parsed->list()->slots[DbQuerySlot::Debug]), "num 1");
    EXPECT_EQ(exprChainText(parsed->list()->slots[DbQuerySlot::EnableCursor]), "num 1");
}

// Attribute names match in any case, and DATASOURCE fills the Dsn slot. Every Allow slot from
// AllowSelect to AllowStoreProc defaults to 1, Port to 0 and ConnectionTime to 100. Username and
// Host stay null when not given.
TEST(DbTags, DbSetDefaults) {
    auto parsed = parseText("<kelDbSet DATASOURCE=\"d\">", 0);
    EXPECT_EQ(parsed->result, 1);
    const Instruction* set = parsed->list();
    ASSERT_EQ(set->slotCount, 13);
    EXPECT_EQ(exprChainText(set->slots[DbSetSlot::Dsn]), "str \"d\"");
    for (int slot = DbSetSlot::AllowSelect; slot <= DbSetSlot::AllowStoreProc; ++slot)
        EXPECT_EQ(exprChainText(set->slots[slot]), "num 1");
    EXPECT_EQ(exprChainText(set->slots[DbSetSlot::Port]), "num 0");
    EXPECT_EQ(exprChainText(set->slots[DbSetSlot::ConnectionTime]), "num 100");
    EXPECT_EQ(set->slots[DbSetSlot::Username], nullptr);
    EXPECT_EQ(set->slots[DbSetSlot::Host], nullptr);
}

// End tags match in any case, and the inner transaction is closed by the first end tag. The
// rollback has no body of its own.
TEST(DbTags, NestedTransactionsCompile) {
    auto parsed = parseText(
        "<keldbtransaction><keldbtransaction><keldbrollback></KELDBTRANSACTION></"
        "keldbtransaction>x",
        0);
    EXPECT_EQ(parsed->result, 1);
    EXPECT_EQ(parsed->context.failed, 0);
    EXPECT_EQ(parsed->dump(),
              "OP_DB_TRANSACTION 45 line 1\n"
              "  body:\n"
              "    OP_DB_TRANSACTION 45 line 1\n"
              "      body:\n"
              "        OP_DB_ROLLBACK 52 line 1\n"
              "OP_TEXT 5 line 1 text \"x\"\n");
}

// The inner end tag closes only the inner transaction. The line end after an opening tag is
// dropped. The outer end tag's line loses its indentation and line end, while " c\n" before it
// keeps its own.
TEST(DbTags, TransactionCountsItsOwnNestingAndTrimsItsEndTagLine) {
    auto parsed = parseText(
        "<keldbtransaction>\n a\n <keldbtransaction>b</keldbtransaction>\n c\n  "
        "</keldbtransaction>\nafter",
        0);
    EXPECT_EQ(parsed->result, 1);
    EXPECT_EQ(parsed->context.failed, 0);
    EXPECT_EQ(parsed->dump(),
              "OP_DB_TRANSACTION 45 line 1\n"
              "  body:\n"
              "    OP_TEXT 5 line 3 text \" a\\n\"\n"
              "    OP_DB_TRANSACTION 45 line 3\n"
              "      body:\n"
              "        OP_TEXT 5 line 3 text \"b\"\n"
              "    OP_TEXT 5 line 3 text \" c\\n\"\n"
              "OP_TEXT 5 line 3 text \"after\"\n");
}

// The bad expression "#(#" in the body sets failed. parseText still returns 1, and the beep after
// the transaction is compiled.
TEST(DbTags, ATransactionBodyErrorFailsTheCompileButTheWalkGoesOn) {
    auto parsed = parseText("<keldbtransaction>#(#</keldbtransaction><kelbeep>", 1);
    EXPECT_EQ(parsed->result, 1);
    EXPECT_EQ(parsed->context.failed, 1);
    EXPECT_EQ(opcodesOf(parsed->list()), (std::vector<int>{OP_DB_TRANSACTION, OP_BEEP}));
}

}  // namespace db_tags_test
