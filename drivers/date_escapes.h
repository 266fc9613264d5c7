// The date and time escapes of ODBC in a statement's text, for the native
// drivers whose database does not read them. The server writes the values
// of date, time and timestamp columns as {d '2001-02-03'}, {t '04:05:06'}
// and {ts '2001-02-03 04:05:06'} (keldbinsert, and pages may write them
// too); an ODBC driver translates them itself, while PostgreSQL and Oracle
// would answer a syntax error. Such a driver sends the statement through
// translateDateEscapes first, which writes each escape as its database's
// typed literal (DATE '2001-02-03', ...) and changes nothing else: an
// escape inside a quoted text, a quoted name or a comment stays as it is.
#pragma once

#include <string>

// How the database quotes, as far as it matters for finding the escapes
// outside quoted texts: every dialect has '...' texts with '' for a quote,
// "..." names with "" for a quote, -- comments to the end of the line and
// /* */ comments.
struct SqlDialect {
    bool backslashTexts;  // E'...' texts, where \' is a quote inside (PostgreSQL)
    bool dollarQuotes;    // $$...$$ and $tag$...$tag$ texts (PostgreSQL)
    bool nestedComments;  // /* /* */ */ is one comment (PostgreSQL)
    bool delimitedTexts;  // q'[...]', q'{...}', q'!...!' texts (Oracle)
    bool timeLiterals;    // a TIME '...' literal exists (Oracle has no TIME type)
};

extern const SqlDialect kPostgresDialect;
extern const SqlDialect kOracleDialect;

// `sql` with every {d '...'}, {t '...'} and {ts '...'} outside quoted
// texts, quoted names and comments written as DATE '...', TIME '...' and
// TIMESTAMP '...' (a dialect without time literals keeps {t '...'}). The
// keyword may be in either case and blanks may stand around it and the
// text; the text goes over unchanged. Anything else, escapes of another
// form included, is copied as it is.
std::string translateDateEscapes(const char* sql, const SqlDialect& dialect);
