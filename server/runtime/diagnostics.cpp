/*
 * Builds the diagnostic blocks shown on error and debug pages. writeSystemInformation assembles an
 * HTML block of request, server and host details and hands it to the cgiClass output in one call.
 * clientVarsText, querySqlText and printQueryDebugList instead append to a caller's vxstring. Both
 * query blocks read the queryDebugList of the context's root context, so a nested context reports
 * the same list as its root. CGI values, the administrator email and the query names, data sources
 * and SQL of the HTML list pass through appendEscaped; querySqlText appends SQL as plain text.
 */
#include "server/runtime/diagnostics.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "server/core/base/html_escape.h"
#include "server/core/cgi_class.h"
#include "server/core/settings/host_settings.h"
#include "server/core/settings/script_settings.h"
#include "server/core/startup.h"
#include "server/data/client_state.h"
#include "server/runtime/script_context.h"

namespace {

// Request data reaches these blocks from any client: it is escaped.
void appendEscaped(vxstring& text, const char* value, HtmlCharset charset) {
    vxstring escaped;
    // A null value is escaped as an empty string, so callers may pass optional CGI variables
    // straight through.
    htmlEscapeText(escaped, value != nullptr ? value : "", 0, charset);
    text += escaped;
}

// "<label>: <escaped value><BR>\n" when the CGI variable is set.
void appendCgiLine(vxstring& text, const cgiClass* output, const char* label, const char* name) {
    const char* value = output != nullptr ? output->getCgiVar(name) : nullptr;
    if (value == nullptr)
        return;
    text += label;
    appendEscaped(text, value, htmlCharsetOf(output));
    text += "<BR>\n";
}

void appendLine(vxstring& text, const char* label, const std::string& value) {
    text += label;
    text += value.c_str();
    text += "<BR>\n";
}

void appendDateTime(vxstring& text) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // tm_mon counts from 0 and tm_year from 1900, hence the +1 and +1900 below.
    localtime_r(&now, &local);
    char line[96];
    std::snprintf(line, sizeof line, "Date/Time: %02d/%02d/%d %02d:%02d:%02d<BR>\n",
                  local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, local.tm_hour,
                  local.tm_min, local.tm_sec);
    text += line;
}

void appendScriptLine(vxstring& text, const cgiClass* output) {
    const char* scriptName = output != nullptr ? output->getCgiVar("SCRIPT_NAME") : nullptr;
    if (scriptName == nullptr)
        return;
    const char* serverName = output->getCgiVar("SERVER_NAME");
    const char* query = output->getCgiVar("QUERY_STRING");
    text += "Script: http://";
    appendEscaped(text, serverName, htmlCharsetOf(output));
    appendEscaped(text, scriptName, htmlCharsetOf(output));
    text += "?";
    appendEscaped(text, query, htmlCharsetOf(output));
    text += "<BR>\n";
}

const QueryDebugList* rootQueries(CScriptContext* context) {
    // The context must be non-null: rootContext is called on it unchecked.
    CScriptContext* root = context->rootContext();
    return root->queryDebugList;
}

// The SQL without one enclosing pair of double quotes.
vxstring unquotedSql(const vxstring& sql) {
    const char* text = sql;
    int length = sql.length();
    int start = 0;
    // Trace: "\"SELECT 1\"" has length 10; the leading quote sets start 1 and length 9, the
    // trailing quote cuts length to 8, leaving SELECT 1. A lone quote gives an empty result, and
    // an unbalanced quote is removed from its side only.
    if (length > 0 && text[0] == '"') {
        start = 1;
        --length;
    }
    if (length > 0 && text[start + length - 1] == '"')
        --length;
    vxstring result;
    result.append(text + start, length);
    return result;
}

void appendQueryHeading(vxstring& text, const QueryDebugEntry& entry, bool withDataSource,
                        HtmlCharset charset) {
    // An unnamed query gets just the opening tag and indent, so the caller's label follows
    // directly.
    if (entry.name.empty()) {
        text += "<PRE>  ";
        return;
    }
    text += "<PRE>  Query Name: ";
    appendEscaped(text, entry.name, charset);
    text += ". ";
    if (withDataSource && !entry.dataSource.empty()) {
        text += "Data Source: ";
        appendEscaped(text, entry.dataSource, charset);
        text += ". ";
    }
}

void appendQueryFigures(vxstring& text, const QueryDebugEntry& entry) {
    char line[96];
    // A count of -1 prints no record line.
    if (entry.recordCount != -1) {
        std::snprintf(line, sizeof line, "<PRE>  Total records found: %d</PRE>\n",
                      entry.recordCount);
        text += line;
    }
    if (entry.elapsedTicks != 0) {
        // Integer division truncates: 2500 ticks print as 2 milliseconds.
        std::snprintf(line, sizeof line, "<PRE>  Execution Time: %ld milliseconds</PRE>\n",
                      entry.elapsedTicks / 1000);
        text += line;
    }
}

}  // namespace

void writeSystemInformation(CScriptContext*, cgiClass* output) {
    // Without an output nothing is built.
    if (output == nullptr)
        return;
    vxstring text("<h3>System Information:</h3>\n");
    appendDateTime(text);
    appendCgiLine(text, output, "Browser: ", "HTTP_USER_AGENT");
    appendCgiLine(text, output, "Remote Address: ", "REMOTE_ADDR");
    appendCgiLine(text, output, "HTTP Referer: ", "HTTP_REFERER");
    appendScriptLine(text, output);
    appendLine(text, "Zarvel Version Info: ", kVersionText);
    appendLine(text, "Zarvel Compile Number: ", kCompileNumberText);
    if (!hostSettings.serverAddress.empty())
        appendLine(text, "Zarvel Server IP Address: ", hostSettings.serverAddress);
    if (!hostSettings.serverDomain.empty())
        appendLine(text, "Zarvel Server Domain Name: ", hostSettings.serverDomain);
    // The system and platform names written together, fixed rather than the
    // machine uname reports: peers that parse this block rely on its form.
    appendLine(text, "Operating System: ", "Linuxx86");
    if (!scriptSettings.AdminEmail.empty()) {
        text += "Zarvel Administrator Email: ";
        appendEscaped(text, scriptSettings.AdminEmail.c_str(), output->textCharset);
        text += "<BR>\n";
    }
    // The whole block reaches the output in a single write.
    output->writeText(text);
}

void clientVarsText(CScriptContext* context, vxstring& text) {
    text += "The Client State Variables:\n";
    // With client state off or no store, only the heading is appended.
    if (context->clientStateOn && clientStateStore != nullptr)
        clientStateStore->printVarsText(context->clientUcid, context->clientName, text);
}

void querySqlText(CScriptContext* context, vxstring& text) {
    text += "Query SQL Statements:\n";
    const QueryDebugList* queries = rootQueries(context);
    if (queries == nullptr)
        return;
    for (const QueryDebugEntry& entry : *queries) {
        // Entries without SQL add no line; SQL here is appended unescaped.
        if (entry.sql.empty())
            continue;
        text += "  SQL: ";
        text += entry.sql;
        text += "\n";
    }
}

void printQueryDebugList(CScriptContext* context, vxstring& text) {
    const QueryDebugList* queries = rootQueries(context);
    if (queries == nullptr)
        return;
    HtmlCharset charset = htmlCharsetOf(context->output);
    for (const QueryDebugEntry& entry : *queries) {
        // Kind 1 is always listed and shows its data source; kind 4 is listed only when it has
        // SQL; every other kind skips the figures through continue.
        if (entry.kind == 1) {
            appendQueryHeading(text, entry, true, charset);
            text += "SQL: ";
            appendEscaped(text, unquotedSql(entry.sql), charset);
            text += "</PRE>\n";
        } else if (entry.kind == 4) {
            if (!entry.sql.empty()) {
                appendQueryHeading(text, entry, false, charset);
                text += "QueryString: ";
                appendEscaped(text, entry.sql, charset);
                text += "</PRE>\n";
            }
        } else {
            continue;
        }
        // Record count and execution time follow in their own PRE sections after the heading's
        // closing tag.
        appendQueryFigures(text, entry);
    }
}
