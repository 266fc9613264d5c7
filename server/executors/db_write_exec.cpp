/*
 * Builds INSERT and UPDATE statements from the request, runs them over a leased connection, and
 * lists a table's columns into a query. runDmlStatement leases the connection, and buildAndRunDml
 * reads the table's column catalogue. buildInsert or buildUpdate then pairs each column with the
 * URL or form variable of the same name and turns each value into SQL through formatSqlLiteral. An
 * update also reads the table's primary keys and needs a value for each one to build its WHERE
 * clause. Every path that leases a connection releases it, also when an exception passes through.
 */
#include "server/executors/db_write_exec.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>

#include "server/runtime/date_text.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/db_insert.h"
#include "server/compiler/opcodes/db_table_columns.h"
#include "server/compiler/script_lexer.h"
#include "server/core/cgi_class.h"
#include "server/core/base/log.h"
#include "server/core/base/script_value.h"
#include "server/data/datasource.h"
#include "server/data/query_exec.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/executors/db_exec.h"

using exec_slots::slotOf;
using exec_slots::slotText;

namespace {

void traceDbWrite(CScriptContext* context, int level, const std::string& text) {
    add_log_file(static_cast<int>(context->logId), level, text.c_str());
}

// "<prefix><text>\n" at trace level.
void traceLine(CScriptContext* context, const char* prefix, const char* text) {
    traceDbWrite(context, LOG_LEVEL_TRACE, std::string(prefix) + text + "\n");
}

// The catalogue arrays of one table: names and type names in rows of
// ZARV_NAME_ROW bytes.
struct Catalogue {
    // The arrays are zero-filled and hold kCatalogueRows entries. Each name starts its own row of
    // ZARV_NAME_ROW bytes, so name(i) lies i * ZARV_NAME_ROW bytes in. count tells how many rows
    // the catalogue reader filled.
    std::unique_ptr<char[]> names{new char[kCatalogueRows * ZARV_NAME_ROW]()};
    std::unique_ptr<char[]> typeNames{new char[kCatalogueRows * ZARV_NAME_ROW]()};
    std::unique_ptr<short[]> types{new short[kCatalogueRows]()};
    int count = 0;
    const char* name(int i) const { return names.get() + i * ZARV_NAME_ROW; }
};

// A column's request value: the URL variable of its name, else the form
// variable. False when neither is there.
bool requestValue(CScriptContext* context, const char* name, vxstring& value) {
    // The request object is the context's output; without one, no column has a value.
    cgiClass* request = context->output;
    if (request == nullptr)
        return false;
    CScriptValue found;
    // The URL variable is tried first, so when both exist the form variable is never read.
    if (!request->getUrlVar(name, found) && !request->getFormVar(name, found))
        return false;
    found.updateText();
    value = found.asString();
    return true;
}

// These type codes are written unquoted after the number check in formatSqlLiteral. A code that is
// neither listed here nor handled there as text or date becomes NULL.
bool isNumericType(int sqlType) {
    switch (sqlType) {
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case -7:
        case -6:
        case -5:
        case -2:
            return true;
        default:
            return false;
    }
}

// A date, a time or both in ODBC escape form; 0 when the value is none.
// A date or timestamp column needs the value's date: a time alone has none
// to write, and is refused like any other text that is no date.
int formatDateTime(CScriptContext* context, int sqlType, const char* value, vxstring& out) {
    vxstring normal;
    int kind = normalizeDateTime(context, value, normal);
    // A kind of 0 ends here with 0; otherwise both masks are applied to the normalized value
    // below.
    if (kind == 0)
        return 0;
    // A time alone is accepted only for type 10; for 9 or 11 it raises INVALID_DATE.
    if (kind == DATE_KIND_TIME && sqlType != 10) {
        raiseBuiltinError(context, ErrorCode::INVALID_DATE, "DATE", value);
        return 0;
    }
    vxstring dateMask("yyyy-mm-dd");
    vxstring timeMask("hh:nn:ss");
    vxstring date, time;
    applyDateTimeMask(context, normal, kind, dateMask, date);
    applyDateTimeMask(context, normal, kind, timeMask, time);
    // Type 9 gives "{d 'yyyy-mm-dd'}" and type 10 gives "{t 'hh:nn:ss'}". Any other type gives
    // "{ts 'yyyy-mm-dd hh:nn:ss'}"; formatSqlLiteral reaches that branch only with 11.
    if (sqlType == 9) {
        out = "{d '";
        out += date;
    } else if (sqlType == 10) {
        out = "{t '";
        out += time;
    } else {
        out = "{ts '";
        out += date;
        out += " ";
        out += time;
    }
    out += "'}";
    return 1;
}

// Runs the statement on the lease, timed as every statement of the page.
void runTimed(CScriptContext* context, const char* dataSource, DbLease& lease,
              const vxstring& statement) {
    // The start time is taken before the statement runs so that noteStatementTime can measure how
    // long it took against the data source.
    long start = monotonicMicroseconds();
    directExecuteSql(context, lease, statement);
    noteStatementTime(context, dataSource, statement, start);
}

int buildInsert(CScriptContext* context, const char* dataSource, DbLease& lease, const char* table,
                const Catalogue& columns) {
    vxstring names = "INSERT INTO ";
    names += table;
    names += " (";
    vxstring values = " VALUES (";
    int taken = 0;
    // Columns whose request value is missing or empty are not named in the statement at all.
    for (int i = 0; i < columns.count; ++i) {
        vxstring value;
        if (!requestValue(context, columns.name(i), value) || value.length() == 0)
            continue;
        vxstring literal;
        // A single value that does not fit its column's type stops the whole insert before
        // anything runs.
        if (!formatSqlLiteral(context, columns.types[i], value, literal, columns.name(i)))
            return 0;
        // A separator goes before every column but the first. With A text and B numeric and a
        // request giving A=it's and B=7, the statement is "INSERT INTO t (A,B)\n VALUES
        // ('it''s',7)\n".
        if (taken++ > 0) {
            names += ",";
            values += ",";
        }
        names += columns.name(i);
        values += literal;
    }
    names += ")\n";
    values += ")\n";
    vxstring statement = names;
    statement += values;
    // The statement is traced even when it is refused just below.
    traceLine(context, "DML=", statement);
    // No column had a value, so there is nothing to insert; ROW_KEY_MISSING is raised against the
    // request.
    if (taken == 0) {
        raiseScriptError(context, ErrorCode::ROW_KEY_MISSING, context->output, nullptr, 0);
        return 0;
    }
    runTimed(context, dataSource, lease, statement);
    return 1;
}

// The type of the column of that name; `found` false when the list has none.
int columnType(const Catalogue& columns, const char* name, bool& found) {
    // Names compare case-insensitively, and the first match wins.
    for (int i = 0; i < columns.count; ++i) {
        if (strcasecmp(columns.name(i), name) == 0) {
            found = true;
            return columns.types[i];
        }
    }
    found = false;
    return 0;
}

int buildUpdate(CScriptContext* context, const char* dataSource, DbLease& lease, const char* table,
                const Catalogue& columns, const Catalogue& allColumns) {
    Catalogue keys;
    // The keys arrive as names only, in rows laid out like the catalogue's; their types are filled
    // in below.
    int gotKeys = getPrimaryKeys(context, table, "", keys.names.get(), keys.count);
    // Without a key column the statement would change every row: refused
    // like a table whose keys cannot be read.
    if (gotKeys < 1 || keys.count <= 0) {
        traceDbWrite(context, LOG_LEVEL_ERROR, "Error: No Primary keys\n");
        if (context->output != nullptr)
            context->output->writeText("No primary keys<BR>");
        return 0;
    }
    // Every key needs a non-empty request value so the WHERE clause can pin the row. The message
    // goes to both the trace and the page.
    if (!allKeysHaveValues(context, keys.names.get(), keys.count)) {
        traceDbWrite(context, LOG_LEVEL_ERROR, "Error: Not All Primary_keys have valued\n");
        if (context->output != nullptr)
            context->output->writeText("Not all primary keys with value<BR>");
        return 0;
    }
    // A key's type comes from the column list, or from the unfiltered one
    // when FormFields left the key out.
    for (int k = 0; k < keys.count; ++k) {
        bool found = false;
        int type = columnType(columns, keys.name(k), found);
        if (!found)
            type = columnType(allColumns, keys.name(k), found);
        keys.types[k] = static_cast<short>(type);
    }
    vxstring statement = "UPDATE ";
    statement += table;
    statement += " SET ";
    int set = 0;
    // Key columns are never set. Unlike the insert, a value that is present but empty is still
    // written: '' for a text column, NULL for a numeric one.
    for (int i = 0; i < columns.count; ++i) {
        bool isKey = false;
        for (int k = 0; k < keys.count && !isKey; ++k)
            isKey = strcasecmp(columns.name(i), keys.name(k)) == 0;
        vxstring value;
        if (isKey || !requestValue(context, columns.name(i), value))
            continue;
        vxstring literal;
        if (!formatSqlLiteral(context, columns.types[i], value, literal, columns.name(i)))
            return 0;
        if (set++ > 0)
            statement += ",";
        statement += columns.name(i);
        statement += "=";
        statement += literal;
    }
    // Only keys had values, so there is nothing to set. The partial statement is traced,
    // ROW_KEY_MISSING is raised, and nothing runs.
    if (set == 0) {
        traceLine(context, "Error DML Statement: ", statement);
        raiseScriptError(context, ErrorCode::ROW_KEY_MISSING, context->output, nullptr, 0);
        return 0;
    }
    vxstring condition = " WHERE ";
    for (int k = 0; k < keys.count; ++k) {
        vxstring value, literal;
        // The result is not checked because allKeysHaveValues has already found a value for every
        // key.
        requestValue(context, keys.name(k), value);
        if (!formatSqlLiteral(context, keys.types[k], value, literal, keys.name(k)))
            return 0;
        if (k > 0)
            condition += " AND ";
        // Each key is qualified with the table name; with keys ID and PART the condition reads "
        // WHERE t.ID=1 AND t.PART='x'".
        condition += table;
        condition += ".";
        condition += keys.name(k);
        condition += "=";
        condition += literal;
    }
    traceLine(context, "UPDATE WHERE FINISHED = ", condition);
    statement += "\n";
    condition += "\n";
    statement += condition;
    traceLine(context, "DML=", statement);
    runTimed(context, dataSource, lease, statement);
    return 1;
}

}  // namespace

int doubleSingleQuotes(CScriptContext*, vxstring& text) {
    // For example, it's becomes it''s, which is the SQL form of one quote inside single quotes.
    text.strSubstitute("'", "''");
    return 1;
}

bool isBlankText(CScriptContext*, const char* text) {
    if (text == nullptr)
        return true;
    for (; *text != '\0'; ++text)
        if (std::strchr(" \t\n\r", *text) == nullptr)
            return false;
    return true;
}

bool allKeysHaveValues(CScriptContext* context, const char* keys, int keyCount) {
    for (int k = 0; k < keyCount; ++k) {
        vxstring value;
        // Key names come from consecutive rows of ZARV_NAME_ROW bytes, and the first key without a
        // value ends the check.
        if (!requestValue(context, keys + k * ZARV_NAME_ROW, value) || value.length() == 0)
            return false;
    }
    return true;
}

int formatSqlLiteral(CScriptContext* context, int sqlType, const char* value, vxstring& out,
                     const char* columnName) {
    // A null value is handled as empty text, so a text column gets '' and a numeric one NULL.
    if (value == nullptr)
        value = "";
    out.clear();
    switch (sqlType) {
        // These codes are always written as quoted text, whatever the value holds.
        case 1:
        case 12:
        case -1:
        case -4: {
            vxstring quoted = value;
            doubleSingleQuotes(context, quoted);
            out = "'";
            out += quoted;
            out += "'";
            return 1;
        }
        case 9:
        case 10:
            return formatDateTime(context, sqlType, value, out);
        // A blank timestamp becomes NULL, while a blank date or time still goes to formatDateTime.
        case 11:
            if (isBlankText(context, value)) {
                out = "NULL";
                return 1;
            }
            return formatDateTime(context, sqlType, value, out);
        default:
            break;
    }
    // A code that is not listed gives NULL whatever the value, so such a column is named in the
    // statement but never receives request data.
    if (!isNumericType(sqlType)) {
        out = "NULL";
        return 1;
    }
    if (isBlankText(context, value)) {
        out = "NULL";
        return 1;
    }
    // A numeric column takes nothing but a number: request data never
    // reaches the SQL unquoted otherwise.
    std::string trimmed = value;
    // Surrounding blanks are trimmed only for the number check; the literal written below is the
    // value as given.
    trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
    trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
    // On refusal the column's name goes to the error trace, and the 0 stops the statement.
    if (!classifyNumber(trimmed.c_str())) {
        traceDbWrite(context, LOG_LEVEL_ERROR,
                     std::string("Error: Value of column ") +
                         (columnName != nullptr ? columnName : "") + " is not a number\n");
        return 0;
    }
    out = value;
    return 1;
}

int buildAndRunDml(CScriptContext* context, int statementKind, const char* dataSource,
                   DbLease& lease, const char* userName, const char* table, const char* formFields,
                   const char*) {
    Catalogue columns;
    // formFields narrows the list to the named columns, and a null formFields lists all of them. A
    // result below 1 means the catalogue could not be read.
    if (getTableColumns(context, formFields, userName, table, columns.names.get(),
                        columns.types.get(), columns.typeNames.get(), columns.count) < 1)
        return 0;
    // Kind 1 is an insert; any other kind is built as an update.
    if (statementKind == 1)
        return buildInsert(context, dataSource, lease, table, columns);
    Catalogue allColumns;
    // Only a narrowed list can leave a key out, so the full list is read only then; without
    // formFields, allColumns stays empty.
    if (formFields != nullptr)
        getTableColumns(context, nullptr, userName, table, allColumns.names.get(),
                        allColumns.types.get(), allColumns.typeNames.get(), allColumns.count);
    return buildUpdate(context, dataSource, lease, table, columns, allColumns);
}

int runDmlStatement(CScriptContext* context, int statementKind, const char* dataSource,
                    const char* dsnPassword, const char* table, const char* formFields,
                    const char* keyFields) {
    DbLease lease;
    // The buffer is passed to acquireDbLease and then to the catalogue readers as the user name.
    char userName[ZARV_NAME_ROW] = {};
    // The statement kind is passed as the right requested for the lease.
    if (!acquireDbLease(context, dataSource, dsnPassword, statementKind, userName, lease))
        return 0;
    int result = 0;
    try {
        result = buildAndRunDml(context, statementKind, dataSource, lease, userName, table,
                                formFields, keyFields);
    } catch (...) {
        releaseDbLease(context, lease);
        throw;
    }
    releaseDbLease(context, lease);
    return result;
}

int execKelDbInsertOrUpdate(CScriptContext* context, Instruction* instruction, int,
                            PrintLoopState*) {
    vxstring dataSource, table, owner, qualifier, formFields, key, password;
    if (!slotText(context, instruction, DbInsertSlot::Datasource, dataSource) ||
        !slotText(context, instruction, DbInsertSlot::TableName, table) ||
        !slotText(context, instruction, DbInsertSlot::TableOwner, owner) ||
        !slotText(context, instruction, DbInsertSlot::TableQualifier, qualifier) ||
        !slotText(context, instruction, DbInsertSlot::FormFields, formFields) ||
        !slotText(context, instruction, DbInsertSlot::Key, key) ||
        !slotText(context, instruction, DbInsertSlot::DsnPassword, password))
        return 0;
    // Every opcode other than OP_DB_UPDATE runs as an insert.
    int kind = instruction->opcode == OP_DB_UPDATE ? 2 : 1;
    // An absent slot is passed on as null rather than as empty text, and buildAndRunDml treats
    // null formFields as no filter.
    bool hasFields = slotOf(instruction, DbInsertSlot::FormFields) != nullptr;
    bool hasKey = slotOf(instruction, DbInsertSlot::Key) != nullptr;
    return runDmlStatement(context, kind, dataSource, password, table,
                           hasFields ? static_cast<const char*>(formFields) : nullptr,
                           hasKey ? static_cast<const char*>(key) : nullptr);
}

namespace {

// Names the columns of a kelDbTableColumns query and lists the table's
// columns into it over a leased connection. 1, or 0 (the error raised).
int listTableColumnsInto(CScriptContext* context, const char* dataSource, const char* password,
                         const char* table, CZarvRecordset* query) {
    // The columns are named before leasing, so a query whose lease fails still carries its three
    // column names.
    if (!setRecordsetColumnName(query, 1, "COLUMNNAME") ||
        !setRecordsetColumnName(query, 2, "ODBCSQLTYPE") ||
        !setRecordsetColumnName(query, 3, "TYPENAME"))
        return 0;
    DbLease lease;
    char userName[ZARV_NAME_ROW] = {};
    // Right 0 is requested here, not a statement kind.
    if (!acquireDbLease(context, dataSource, password, 0, userName, lease))
        return 0;
    int result = 0;
    try {
        result = listTableColumns(context, lease, userName, table, query);
    } catch (...) {
        releaseDbLease(context, lease);
        throw;
    }
    releaseDbLease(context, lease);
    return result;
}

}  // namespace

int execKelDbTableColumns(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    vxstring dataSource, table, password;
    if (!slotText(context, instruction, DbTableColumnsSlot::Datasource, dataSource) ||
        !slotText(context, instruction, DbTableColumnsSlot::Table, table) ||
        !slotText(context, instruction, DbTableColumnsSlot::DsnPassword, password))
        return 0;
    // Listed before the query is stored (a shared name shows it to other
    // requests at once); a query whose lease or listing failed is stored all
    // the same, with its columns named and the rows listed so far.
    int result = 0;
    CObjectRef held = createFilledRecordsetVariable(
        context, slotOf(instruction, DbTableColumnsSlot::Name), 3, [&](CZarvRecordset* query) {
            result = listTableColumnsInto(context, dataSource, password, table, query);
        });
    // If the query could not be made, 0 is returned even when the listing succeeded.
    return held.get() != nullptr ? result : 0;
}
