// The native drivers' translation of ODBC's date and time escapes into
// typed literals: what is translated, and what must stay as it is because
// it lies inside a quoted text, a quoted name or a comment of the dialect.
#include <gtest/gtest.h>

#include <string>

#include "drivers/date_escapes.h"

namespace date_escapes_test {

namespace {

struct Case {
    const char* sql;
    const char* postgres;  // nullptr: unchanged
    const char* oracle;    // nullptr: unchanged
};

const Case kCases[] = {
    // The escapes keldbinsert writes, and their spellings.
    {"INSERT INTO t (a,b,c)\n VALUES ({d '2001-02-03'},{t '14:05:09'},{ts '2001-02-03 "
     "04:05:06'})\n",
     "INSERT INTO t (a,b,c)\n VALUES (DATE '2001-02-03',TIME '14:05:09',TIMESTAMP '2001-02-03 "
     "04:05:06')\n",
     "INSERT INTO t (a,b,c)\n VALUES (DATE '2001-02-03',{t '14:05:09'},TIMESTAMP '2001-02-03 "
     "04:05:06')\n"},
    {"x={ D'2001-02-03' } AND y={\tTs  '2001-02-03 04:05:06.5'\n}",
     "x=DATE '2001-02-03' AND y=TIMESTAMP '2001-02-03 04:05:06.5'",
     "x=DATE '2001-02-03' AND y=TIMESTAMP '2001-02-03 04:05:06.5'"},
    // The text inside goes over as it is, doubled quotes included.
    {"{d 'it''s'}", "DATE 'it''s'", "DATE 'it''s'"},
    // Not an escape of this form: other keywords, no text, no brace.
    {"{fn now()} {call p(1)} {d 2001} {d '2001-02-03' {dd '1'} {d '2001", nullptr, nullptr},
    {"{ts '2001-02-03 04:05:06' AND 1}", nullptr, nullptr},
    // Inside quoted texts and names, with their doubled quotes.
    {"SELECT '{d ''2001-02-03''}', \"{d '1'}\", 'a''b', {d '2001-02-03'}",
     "SELECT '{d ''2001-02-03''}', \"{d '1'}\", 'a''b', DATE '2001-02-03'",
     "SELECT '{d ''2001-02-03''}', \"{d '1'}\", 'a''b', DATE '2001-02-03'"},
    {"SELECT \"a\"\"{d '1'}\"", nullptr, nullptr},
    // Inside comments.
    {"-- {d '1'}\n{d '2'} /* {d '3'} */", "-- {d '1'}\nDATE '2' /* {d '3'} */",
     "-- {d '1'}\nDATE '2' /* {d '3'} */"},
    // A quote in a comment opens nothing.
    {"-- don't\n{d '2'}", "-- don't\nDATE '2'", "-- don't\nDATE '2'"},
    // PostgreSQL nests block comments, Oracle does not.
    {"/* /* */ {d '1'} */", nullptr, "/* /* */ DATE '1' */"},
    // PostgreSQL's E'...' with \' inside; elsewhere the quote ends at \'.
    {"E'\\' {d ''1''}' {d '2'}", "E'\\' {d ''1''}' DATE '2'", "E'\\' {d ''1''}' {d '2'}"},
    {"TYPE'\\' {d '1'}", "TYPE'\\' DATE '1'", "TYPE'\\' DATE '1'"},  // the E of a name
    // PostgreSQL's dollar quotes; $1 and a $ inside a name are none.
    {"$$ {d '1'} $$ {d '2'} $f$ {d '3'} $$ $f$ $1 a$b {d '4'}",
     "$$ {d '1'} $$ DATE '2' $f$ {d '3'} $$ $f$ $1 a$b DATE '4'",
     "$$ DATE '1' $$ DATE '2' $f$ DATE '3' $$ $f$ $1 a$b DATE '4'"},
    // Oracle's q'...' texts, bracketed or not, also after N.
    {"q'{d '1'}' nq'[{d '2'}]' Q'!{d '3'}!' {d '4'}",
     "q'{d '1'}' nq'[{d '2'}]' Q'!{d '3'}!' DATE '4'",
     "q'{d '1'}' nq'[{d '2'}]' Q'!{d '3'}!' DATE '4'"},
    {"q'[x'] {d '1'} ['x]'", "q'[x'] DATE '1' ['x]'", nullptr},
    // Quotes and comments left open run to the end.
    {"'{d '1'}", nullptr, nullptr},
    {"/* {d '1'}", nullptr, nullptr},
    {"$x$ {d '1'}", nullptr, "$x$ DATE '1'"},
    {"", nullptr, nullptr},
    {"{", nullptr, nullptr},
    {"{d '1'}", "DATE '1'", "DATE '1'"},
};

TEST(DateEscapes, TranslatedOutsideQuotesAndCommentsOnly) {
    for (const Case& c : kCases) {
        EXPECT_EQ(translateDateEscapes(c.sql, kPostgresDialect), c.postgres ? c.postgres : c.sql)
            << "postgres: " << c.sql;
        EXPECT_EQ(translateDateEscapes(c.sql, kOracleDialect), c.oracle ? c.oracle : c.sql)
            << "oracle: " << c.sql;
    }
    EXPECT_EQ(translateDateEscapes(nullptr, kPostgresDialect), "");
}

}  // namespace

}  // namespace date_escapes_test
