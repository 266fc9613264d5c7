// The statement catalogue of the client-state database, one function per
// statement so that every text is built in one place.

#include <strings.h>

#include <cstring>

#include "server/data/client_db_access.h"

namespace {

// Rows and text of one statement of a rewrite: a statement stays well
// below what any of the databases accepts (Oracle takes 1,000 names in an
// IN list, SQL Server 1,000 rows in a VALUES list), and one long value goes
// alone.
constexpr size_t kRowsPerStatement = 200;
constexpr size_t kBytesPerStatement = 256 * 1024;

}  // namespace

// Doubles each single quote and leaves every other byte as it is, so "O'Brien" becomes "O''Brien";
// the reserve is the input size because the output is never shorter.
std::string sqlQuoted(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out;
}

// Turns each single-quoted literal into '?', so "WHERE VarName='a''b' AND x='c'" becomes "WHERE
// VarName='?' AND x='?'"; text outside quotes is copied byte by byte, and an unclosed literal
// masks everything to the end of the statement.
std::string maskSqlLiterals(const std::string& sql) {
    std::string out;
    size_t i = 0;
    while (i < sql.size()) {
        if (sql[i] != '\'') {
            out += sql[i++];
            continue;
        }
        // Skip to the closing quote; "''" inside is one quote of the value.
        size_t j = i + 1;
        while (j < sql.size()) {
            // The doubled-quote test has to come before the single-quote test, or the first quote
            // of "''" would be taken as the literal's end; in 'ab''' the pair is skipped and the
            // last quote closes it.
            if (sql[j] == '\'' && j + 1 < sql.size() && sql[j + 1] == '\'') {
                j += 2;
                continue;
            }
            if (sql[j] == '\'')
                break;
            ++j;
        }
        out += "'?'";
        // Steps past the closing quote; for an unclosed literal j is the size, so i goes past the
        // end and the loop stops.
        i = j + 1;
    }
    return out;
}

// Dialect and identifier quotes are chosen separately: "ORACLE" keeps double quotes, and only
// "MySQL" is matched without regard to case, so "oracle" stays in the standard dialect. A null
// name keeps the current settings.
void ClientDbSql::detectDialect(const char* dbmsName) {
    if (dbmsName == nullptr)
        return;
    if (std::strcmp(dbmsName, "ORACLE") == 0) {
        dialect = kOracleDialect;
        keyColumn = "UID_";
    } else if (std::strcmp(dbmsName, "ACCESS") == 0) {
        dialect = kAccessDialect;
    }
    // The quotes are set again on every call, while a dialect set by an earlier call stays when a
    // later name is neither "ORACLE" nor "ACCESS".
    if (std::strcmp(dbmsName, "ACCESS") == 0) {
        tableOpenQuote = "[";
        tableCloseQuote = "]";
    } else if (strcasecmp(dbmsName, "MySQL") == 0) {
        tableOpenQuote = tableCloseQuote = "`";
    } else {
        tableOpenQuote = tableCloseQuote = "\"";
    }
}

// 30 bytes in the Oracle dialect and 63 in the others.
size_t ClientDbSql::identifierLimit() const {
    return dialect == kOracleDialect ? 30 : 63;
}

// Only the first byte of the close quote is checked and doubled, so with "[" and "]" the id CD_7
// becomes [CD_7] and a "]" inside becomes "]]".
std::string ClientDbSql::table(const std::string& id) const {
    // A closing quote inside would end the identifier: doubled, as every
    // dialect reads it. The store's ids never hold one.
    std::string out = tableOpenQuote;
    for (char c : id) {
        out += c;
        if (!tableCloseQuote.empty() && c == tableCloseQuote[0])
            out += c;
    }
    return out + tableCloseQuote;
}

// Every dialect makes VarName the primary key, so a plain insert of a name already present fails;
// Access sets the key through a named constraint with a 128-character name, and Oracle stores the
// value as Long.
std::string ClientDbSql::variablesColumns() const {
    switch (dialect) {
        case kAccessDialect:
            return "(VarName VARCHAR(128) constraint VarName Primary Key,VarValue Text)";
        case kOracleDialect:
            return "(VarName VARCHAR(255),VarValue Long,PRIMARY KEY(VarName))";
        default:
            return "(VarName VARCHAR(255),VarValue Text,PRIMARY KEY(VarName))";
    }
}

std::string ClientDbSql::sessionMapColumns() const {
    if (dialect == kAccessDialect)
        return "(SessionName VARCHAR(128) constraint SessionName Primary Key,"
               "SessionID VARCHAR(128),DirectNameMap int)";
    return "(SessionName VARCHAR(255),SessionID VARCHAR(255),DirectNameMap int,"
           "PRIMARY KEY(SessionName))";
}

// The statement fails when the key table or the dialect's key column is missing, whatever the
// count turns out to be.
std::string ClientDbSql::probeKeyTable() const {
    return "SELECT COUNT(*) FROM UID_ClientTable_Map WHERE " + keyColumn + "='ABCD'";
}

// Only rows with DirectNameMap=0 are considered, since rows with 1 hold the client's name as their
// id rather than a generated number.
std::string ClientDbSql::selectMaxClientId() const {
    return "SELECT MAX(ClientID) FROM UID_ClientTable_Map WHERE DirectNameMap=0";
}

std::string ClientDbSql::selectMaxSessionId(const std::string& clientId) const {
    return "SELECT MAX(SessionID) FROM " + table("CM_" + clientId) + " WHERE DirectNameMap=0";
}

std::string ClientDbSql::selectSessionMap(const std::string& clientId) const {
    return "SELECT SessionID,DirectNameMap FROM " + table("CM_" + clientId);
}

std::string ClientDbSql::selectClientId(const std::string& name) const {
    return "SELECT ClientID FROM UID_ClientTable_Map WHERE " + keyColumn + "='" + sqlQuoted(name) +
           "'";
}

std::string ClientDbSql::selectSessionId(const std::string& clientId,
                                         const std::string& sessionName) const {
    return "SELECT SessionID FROM " + table("CM_" + clientId) + " WHERE SessionName='" +
           sqlQuoted(sessionName) + "'";
}

// The argument is already quoted by table(); it is pasted in as it stands, and so are those of
// countVar, updateVar, insertVar and deleteVarRow.
std::string ClientDbSql::selectVars(const std::string& quotedTable) const {
    return "SELECT VarName,VarValue FROM " + quotedTable;
}

// Because VarName is the primary key, the count is 0 or 1.
std::string ClientDbSql::countVar(const std::string& quotedTable, const std::string& name) const {
    return "SELECT COUNT(*) FROM " + quotedTable + " WHERE VarName='" + sqlQuoted(name) + "'";
}

std::string ClientDbSql::updateVar(const std::string& quotedTable, const std::string& name,
                                   const std::string& value) const {
    return "UPDATE " + quotedTable + " SET VarValue='" + sqlQuoted(value) + "' WHERE VarName='" +
           sqlQuoted(name) + "'";
}

// No column list is given, so the values rely on the column order VarName, VarValue that
// variablesColumns creates.
std::string ClientDbSql::insertVar(const std::string& quotedTable, const std::string& name,
                                   const std::string& value) const {
    return "INSERT INTO " + quotedTable + " VALUES('" + sqlQuoted(name) + "','" + sqlQuoted(value) +
           "')";
}

std::string ClientDbSql::deleteVarRow(const std::string& quotedTable,
                                      const std::string& name) const {
    return "DELETE FROM " + quotedTable + " WHERE VarName='" + sqlQuoted(name) + "'";
}

std::string ClientDbSql::createKeyTable() const {
    switch (dialect) {
        case kAccessDialect:
            return "CREATE TABLE UID_ClientTable_Map(UID VARCHAR(128) constraint UID Primary Key,"
                   "ClientID VARCHAR(128),DirectNameMap int)";
        case kOracleDialect:
            return "CREATE TABLE UID_ClientTable_Map(UID_ VARCHAR(255),ClientID VARCHAR(255),"
                   "DirectNameMap int,PRIMARY KEY(UID_))";
        default:
            return "CREATE TABLE UID_ClientTable_Map(UID VARCHAR(255),ClientID VARCHAR(255),"
                   "DirectNameMap int,PRIMARY KEY(UID))";
    }
}

std::string ClientDbSql::createVarsTable(const std::string& id) const {
    return "CREATE TABLE " + table(id) + variablesColumns();
}

std::string ClientDbSql::createSessionMap(const std::string& clientId) const {
    return "CREATE TABLE " + table("CM_" + clientId) + sessionMapColumns();
}

std::string ClientDbSql::deleteClientRow(const std::string& name) const {
    return "DELETE FROM UID_ClientTable_Map WHERE " + keyColumn + "='" + sqlQuoted(name) + "'";
}

// In the standard dialect INSERT ... SELECT ... WHERE NOT EXISTS makes a name already in the key
// table insert nothing instead of failing on the primary key; the Access and Oracle dialects use
// plain VALUES, which fails on such a duplicate.
std::string ClientDbSql::insertClientRow(const std::string& name, const std::string& clientId,
                                         int directNameMap) const {
    std::string head = "INSERT INTO UID_ClientTable_Map(" + keyColumn + ",ClientID,DirectNameMap) ";
    // Any nonzero directNameMap is written as 1.
    std::string d = directNameMap ? "1" : "0";
    if (dialect != kStandardDialect)
        return head + "VALUES('" + sqlQuoted(name) + "','" + sqlQuoted(clientId) + "'," + d + ")";
    return head + "SELECT '" + sqlQuoted(name) + "','" + sqlQuoted(clientId) + "'," + d +
           " WHERE NOT EXISTS(SELECT * FROM UID_ClientTable_Map WHERE " + keyColumn + "='" +
           sqlQuoted(name) + "')";
}

std::string ClientDbSql::deleteSessionRow(const std::string& clientId,
                                          const std::string& sessionName) const {
    return "DELETE FROM " + table("CM_" + clientId) + " WHERE SessionName='" +
           sqlQuoted(sessionName) + "'";
}

// Builds the session row like insertClientRow: only the standard dialect skips a session name
// already present, and the other dialects fail on it.
std::string ClientDbSql::insertSessionRow(const std::string& clientId,
                                          const std::string& sessionName,
                                          const std::string& sessionId, int directNameMap) const {
    std::string map = table("CM_" + clientId);
    std::string head = "INSERT INTO " + map + "(SessionName,SessionID,DirectNameMap) ";
    std::string d = directNameMap ? "1" : "0";
    if (dialect != kStandardDialect)
        return head + "VALUES('" + sqlQuoted(sessionName) + "','" + sqlQuoted(sessionId) + "'," +
               d + ")";
    return head + "SELECT '" + sqlQuoted(sessionName) + "','" + sqlQuoted(sessionId) + "'," + d +
           " WHERE NOT EXISTS(SELECT * FROM " + map + " WHERE SessionName='" +
           sqlQuoted(sessionName) + "')";
}

std::string ClientDbSql::dropTable(const std::string& id) const {
    return "DROP TABLE " + table(id);
}

// Example with rows a=1, b deleted and c=3 in the standard dialect: DELETE ... IN ('a','b','c')
// followed by INSERT ... VALUES('a','1'),('c','3'); the Oracle and Access dialects get the same
// DELETE and then one INSERT per row. No rows gives an empty vector.
std::vector<std::string> ClientDbSql::rewriteVarRows(const std::string& quotedTable,
                                                     const std::vector<VarRowWrite>& rows) const {
    std::vector<std::string> out;
    // Every name goes first, so a set replaces the row and a delete leaves
    // none whatever the table held.
    const std::string deleteHead = "DELETE FROM " + quotedTable + " WHERE VarName IN (";
    std::string sql;
    size_t inStatement = 0;
    for (const VarRowWrite& row : rows) {
        // A statement is closed when it holds 200 names or its text has passed 256 KiB; the size
        // is checked before a name is added, so the name that crosses the limit is the statement's
        // last. 201 names give statements of 200 and 1.
        if (inStatement != 0 &&
            (inStatement == kRowsPerStatement || sql.size() > kBytesPerStatement)) {
            // The closing parenthesis of the IN list is added only when the statement is pushed.
            out.push_back(sql + ")");
            inStatement = 0;
        }
        if (inStatement == 0)
            sql = deleteHead;
        else
            sql += ",";
        sql += "'" + sqlQuoted(*row.name) + "'";
        ++inStatement;
    }
    if (inStatement != 0)
        out.push_back(sql + ")");

    // Several rows to one INSERT in the standard dialect; the Access and
    // Oracle dialects take one row each.
    const std::string insertHead = "INSERT INTO " + quotedTable + " VALUES";
    // sql still holds the last DELETE text, but it is replaced because inStatement is 0 when the
    // first insert row arrives.
    inStatement = 0;
    for (const VarRowWrite& row : rows) {
        // Rows with a null value take part only in the DELETE, which removes them.
        if (row.value == nullptr)
            continue;
        std::string values = "('" + sqlQuoted(*row.name) + "','" + sqlQuoted(*row.value) + "')";
        // The Access and Oracle dialects never touch sql or inStatement here, so the final flush
        // after the loop adds nothing for them.
        if (dialect != kStandardDialect) {
            out.push_back(insertHead + values);
            continue;
        }
        if (inStatement != 0 &&
            (inStatement == kRowsPerStatement || sql.size() > kBytesPerStatement)) {
            out.push_back(sql);
            inStatement = 0;
        }
        if (inStatement == 0)
            sql = insertHead;
        else
            sql += ",";
        sql += values;
        ++inStatement;
    }
    if (inStatement != 0)
        out.push_back(sql);
    return out;
}
