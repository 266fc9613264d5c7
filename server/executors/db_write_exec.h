// Writing the submitted form into a table and describing a table:
// keldbinsert (10) builds an INSERT from the request's URL and form
// variables named like the table's columns, opcode 11 the matching UPDATE
// keyed by the table's primary key, and kelDbTableColumns (127) lists a
// table's columns into a query object.
//
// Request data reaches the SQL only through formatSqlLiteral: texts are
// quoted with their single quotes doubled, numeric columns take only
// numbers, dates only what the date reader accepts.
#pragma once

#include "common/vxstring.h"

class CScriptContext;
struct DbLease;
struct Instruction;
struct PrintLoopState;

int execKelDbInsertOrUpdate(CScriptContext* context, Instruction* instruction, int printLoop,
                            PrintLoopState* loopState);
int execKelDbTableColumns(CScriptContext* context, Instruction* instruction, int printLoop,
                          PrintLoopState* loopState);

// Statement kind 1 insert, 2 update: lease (checking the right), build and
// run, release. 1 or 0.
int runDmlStatement(CScriptContext* context, int statementKind, const char* dataSource,
                    const char* dsnPassword, const char* table, const char* formFields,
                    const char* keyFields);
int buildAndRunDml(CScriptContext* context, int statementKind, const char* dataSource,
                   DbLease& lease, const char* userName, const char* table, const char* formFields,
                   const char* keyFields);

// The SQL text of a request value for a column of that ODBC type code. 0
// when the value does not fit the type (a numeric column's value that is
// no number: traced with the column's name; an unreadable date, or a time
// without a date for a date or timestamp column: 10310).
int formatSqlLiteral(CScriptContext* context, int sqlType, const char* value, vxstring& out,
                     const char* columnName = nullptr);
// Every "'" doubled. Returns 1.
int doubleSingleQuotes(CScriptContext* context, vxstring& text);
// Empty, or only blanks, tabs, line feeds and carriage returns.
bool isBlankText(CScriptContext* context, const char* text);
// Every key has a non-empty value among the URL variables, else the form
// variables.
bool allKeysHaveValues(CScriptContext* context, const char* keys, int keyCount);
