// Diagnostic blocks that the error page, the error notification mail and
// the debug footer include: System Information, the client state
// variables, the SQL of the page's queries and the HTML list of its queries.
// Request data in the HTML blocks is HTML-escaped.
#pragma once

#include "common/vxstring.h"

class CScriptContext;
class cgiClass;

// "<h3>System Information:</h3>" and the lines of the request and the
// server, written to the page.
void writeSystemInformation(CScriptContext* context, cgiClass* output);
// "The Client State Variables:\n" and the client's variables while client
// state is on.
void clientVarsText(CScriptContext* context, vxstring& text);
// "Query SQL Statements:\n" and one "  SQL: " line per query with SQL.
void querySqlText(CScriptContext* context, vxstring& text);
// Appends the HTML list of the root's queryDebugList.
void printQueryDebugList(CScriptContext* context, vxstring& text);
