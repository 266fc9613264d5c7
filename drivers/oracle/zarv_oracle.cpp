// zarv_oracle: the driver interface over the Oracle 7 call layer
// (drivers/oracle/zarv_oci.h). Each connection handle holds one logon, each
// statement handle one cursor whose columns are described once and bound
// to the caller's buffers anew on every fetch. Every failure is recorded on
// the connection. No server code links here.

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "drivers/date_escapes.h"
#include "drivers/oracle/zarv_oci.h"
#include "drivers/zarv_driver.h"

extern "C" {
// The caller's allocator pair, kept from Onload on; exported as data.
ZarvMemAllocFn MemAlloc = nullptr;
ZarvMemDeallocFn MemDealloc = nullptr;
}

namespace {

// Values are fetched into 257 bytes first; a longer one is read on in
// pieces of that size.
constexpr int kFirstPiece = 257;
// More columns than this are not described.
constexpr int kMaxColumns = 512;

struct ORA_CONNECT {
    OciLogonArea lda;
    unsigned char hda[OCI_HOST_AREA_SIZE];
    int connected = 0;
    std::string error;
};

// One result column as its description returned it.
struct _describe {
    int internalSize = 0;
    short internalType = 0;
    char name[257] = "";
    int nameLength = 0;
    int displaySize = 0;
    short precision = 0;
    short scale = 0;
    short nullOk = 0;
};

struct ORA_STATEMENT {
    OciCursorArea cda;
    int open = 0;
    int columnCount = 0;
    unsigned short functionCode = 0;
    std::vector<_describe> fields;
    std::vector<short> indicators;
    std::vector<unsigned short> returned;
    ORA_CONNECT* connection = nullptr;
};

short oraType_to_ODBC_C_type(short internalType) {
    switch (internalType) {
        case OCI_TYPE_VARCHAR2:
        case OCI_TYPE_CHAR:
            return ZARV_SQL_VARCHAR;
        case OCI_TYPE_INTEGER:
            return ZARV_SQL_INTEGER;
        case OCI_TYPE_FLOAT:
            return ZARV_SQL_DOUBLE;
        case OCI_TYPE_LONG:
            return ZARV_SQL_LONGVARCHAR;
        case OCI_TYPE_ROWID:
            return ZARV_SQL_BIGINT;
        case OCI_TYPE_DATE:
            return ZARV_SQL_TIMESTAMP;
        default:
            return ZARV_SQL_UNKNOWN_TYPE;
    }
}

short oraStringType_to_ODBC_C_type(const char* name) {
    struct Entry {
        const char* name;
        short code;
    } static const map[] = {
        {"VARCHAR", ZARV_SQL_VARCHAR},  {"CHAR", ZARV_SQL_VARCHAR},
        {"VARCHAR2", ZARV_SQL_VARCHAR}, {"STRING", ZARV_SQL_VARCHAR},
        {"INT", ZARV_SQL_INTEGER},      {"INTEGER", ZARV_SQL_INTEGER},
        {"FLOAT", ZARV_SQL_DOUBLE},     {"NUMBER", ZARV_SQL_DOUBLE},
        {"DATE", ZARV_SQL_TIMESTAMP},   {"ROWID", ZARV_SQL_BIGINT},
        {"LONG", ZARV_SQL_LONGVARCHAR},
    };
    for (const Entry& e : map)
        if (std::strcmp(name, e.name) == 0)
            return e.code;
    return ZARV_SQL_UNKNOWN_TYPE;
}

// The text of the area's return code becomes the connection's error text.
void err_report(ORA_CONNECT* c, OciDataArea* area) {
    char text[512] = "";
    oerhms(&c->lda, area->rc, text, sizeof text);
    c->error = text;
}

void closeCursor(ORA_STATEMENT* s) {
    if (s->open)
        oclose(&s->cda);
    s->open = 0;
}

// A name for a quoted literal of the catalogue queries: quotes doubled, so
// that a name cannot end the literal.
std::string literal(const char* name) {
    std::string text;
    for (const char* p = name != nullptr ? name : ""; *p != '\0'; ++p) {
        text += *p;
        if (*p == '\'')
            text += '\'';
    }
    return text;
}

int cutTrailingBlanks(char* value, int length) {
    while (length > 0 && value[length - 1] == ' ')
        --length;
    value[length] = '\0';
    return length;
}

// A value longer than the first piece: the rest is read with oflng from
// where the first piece ended, into one growing buffer, and the whole is
// copied once into a new MemAlloc buffer that replaces `value`.
int readRest(ORA_STATEMENT* s, int position, char*& value, int& length) {
    std::string whole(value, static_cast<size_t>(length));
    char piece[kFirstPiece];
    for (;;) {
        unsigned int got = 0;
        if (oflng(&s->cda, position, piece, sizeof piece, OCI_EXT_STRING, &got,
                  static_cast<long>(whole.size())) != 0) {
            err_report(s->connection, &s->cda);
            return 0;
        }
        if (got > sizeof piece)
            got = sizeof piece;
        whole.append(piece, got);
        if (got < sizeof piece)
            break;
    }
    char* copy = static_cast<char*>(MemAlloc(static_cast<int>(whole.size()) + 1));
    if (copy == nullptr)
        return 0;
    std::memcpy(copy, whole.data(), whole.size());
    copy[whole.size()] = '\0';
    MemDealloc(value);
    value = copy;
    length = static_cast<int>(whole.size());
    return 1;
}

// Runs a catalogue query and reads its rows through fixed buffers: the
// first column into names, the second (when typeNames is given) into
// typeNames and, mapped, into types.
int catalogueRows(ORA_CONNECT* c, const std::string& sql, char* names, short* types,
                  char* typeNames, int max, int* count);

}  // namespace

extern "C" {

int Onload(ZarvMemAllocFn alloc, ZarvMemDeallocFn dealloc) {
    MemAlloc = alloc;
    MemDealloc = dealloc;
    opinit(OCI_EV_TSF);
    return 1;  // several connections per datasource
}

void* AllocConnect(void) {
    auto* c = new (std::nothrow) ORA_CONNECT;
    if (c == nullptr)
        return nullptr;
    std::memset(&c->lda, 0, sizeof c->lda);
    std::memset(c->hda, 0, sizeof c->hda);
    return c;
}

// Only user and password are used; the user text may carry the connect
// string after "@".
int Connect(void* handle, const char*, int, const char*, const char* user, const char* password,
            const char*) {
    auto* c = static_cast<ORA_CONNECT*>(handle);
    if (c == nullptr)
        return 0;
    if (olog(&c->lda, c->hda, user != nullptr ? user : "", -1, password != nullptr ? password : "",
             -1, nullptr, -1, 0) != 0) {
        err_report(c, &c->lda);
        return 0;
    }
    if (ocon(&c->lda) != 0)
        return 0;
    c->connected = 1;
    return 1;
}

int FreeConnect(void* handle) {
    auto* c = static_cast<ORA_CONNECT*>(handle);
    if (c == nullptr)
        return 1;
    if (c->connected) {
        c->connected = 0;
        ologof(&c->lda);
    }
    delete c;
    return 1;
}

int DirectExecuteSQL(void* handle, const char* sql) {
    auto* c = static_cast<ORA_CONNECT*>(handle);
    if (c == nullptr || sql == nullptr)
        return 0;
    OciCursorArea cda;
    std::memset(&cda, 0, sizeof cda);
    if (oopen(&cda, &c->lda) != 0) {
        err_report(c, &cda);
        return 0;
    }
    // The server writes date and time values as ODBC escapes, which Oracle
    // does not read.
    std::string statement = translateDateEscapes(sql, kOracleDialect);
    if (oparse(&cda, statement.c_str(), -1, 1, 1) != 0 || oexec(&cda) != 0) {
        err_report(c, &cda);
        oclose(&cda);
        return 0;
    }
    oclose(&cda);
    return 1;
}

int BeginTransact(void* handle) {
    auto* c = static_cast<ORA_CONNECT*>(handle);
    if (c == nullptr)
        return 0;
    if (ocof(&c->lda) == 0)
        return 1;
    err_report(c, &c->lda);
    return 0;
}

int EndTransact(void* handle, int commit) {
    auto* c = static_cast<ORA_CONNECT*>(handle);
    if (c == nullptr)
        return 0;
    if ((commit ? ocom(&c->lda) : orol(&c->lda)) != 0 || ocon(&c->lda) != 0) {
        err_report(c, &c->lda);
        return 0;
    }
    return 1;
}

void* AllocStatement(void* handle) {
    auto* c = static_cast<ORA_CONNECT*>(handle);
    if (c == nullptr)
        return nullptr;
    auto* s = new (std::nothrow) ORA_STATEMENT;
    if (s == nullptr)
        return nullptr;
    std::memset(&s->cda, 0, sizeof s->cda);
    s->connection = c;
    return s;
}

int FreeStatement(void* handle) {
    auto* s = static_cast<ORA_STATEMENT*>(handle);
    if (s == nullptr)
        return 1;
    closeCursor(s);
    delete s;
    return 1;
}

int ExecuteSQL(void* handle, const char* sql) {
    auto* s = static_cast<ORA_STATEMENT*>(handle);
    if (s == nullptr || sql == nullptr || s->connection == nullptr)
        return 0;
    ORA_CONNECT* c = s->connection;
    closeCursor(s);
    s->fields.clear();
    s->columnCount = 0;
    if (oopen(&s->cda, &c->lda) != 0) {
        err_report(c, &s->cda);
        return 0;
    }
    s->open = 1;
    std::string statement = translateDateEscapes(sql, kOracleDialect);
    if (oparse(&s->cda, statement.c_str(), -1, 0, 1) != 0) {
        err_report(c, &s->cda);
        closeCursor(s);
        return 0;
    }
    s->functionCode = s->cda.ft;
    if (s->functionCode == 4) {
        for (int position = 1; position <= kMaxColumns; ++position) {
            _describe d;
            d.nameLength = 256;
            if (odescr(&s->cda, position, &d.internalSize, &d.internalType, d.name, &d.nameLength,
                       &d.displaySize, &d.precision, &d.scale, &d.nullOk) != 0) {
                if (s->cda.rc == OCI_NO_MORE_COLUMNS)
                    break;
                closeCursor(s);
                return 0;
            }
            // A NUMBER is fetched as a number of its kind: an integer
            // without a scale, else a double.
            if (d.internalType == OCI_TYPE_NUMBER) {
                d.internalType = d.scale != 0 ? OCI_TYPE_FLOAT : OCI_TYPE_INTEGER;
                d.internalSize = 8;
            }
            if (d.nameLength < 0)
                d.nameLength = 0;
            if (d.nameLength > 256)
                d.nameLength = 256;
            d.name[d.nameLength] = '\0';
            s->fields.push_back(d);
            ++s->columnCount;
        }
    }
    s->indicators.assign(s->fields.size(), 0);
    s->returned.assign(s->fields.size(), 0);
    if (oexec(&s->cda) != 0) {
        err_report(c, &s->cda);
        closeCursor(s);
        return 0;
    }
    return 1;
}

int ResultFieldNum(void* handle) {
    auto* s = static_cast<ORA_STATEMENT*>(handle);
    return s != nullptr ? s->columnCount : 0;
}

int FieldInfo(void* handle, int column, char** name, int* type, int* size) {
    auto* s = static_cast<ORA_STATEMENT*>(handle);
    if (s == nullptr || column < 1 || column > s->columnCount)
        return 0;
    _describe& d = s->fields[static_cast<size_t>(column - 1)];
    if (name != nullptr)
        *name = d.name;
    if (type != nullptr)
        *type = oraType_to_ODBC_C_type(d.internalType);
    if (size != nullptr)
        *size = d.displaySize;
    return 1;
}

int ResultFetchRow(void* handle, char** values, int* sizes, int* lengths, short* fixed) {
    auto* s = static_cast<ORA_STATEMENT*>(handle);
    if (s == nullptr || !s->open)
        return 0;
    ORA_CONNECT* c = s->connection;
    // The buffers may move between fetches, so every column is bound anew.
    for (int i = 0; i < s->columnCount; ++i) {
        int room;
        if (fixed[i] != 0) {
            // sizes[i] characters and the terminator, as the caller promises.
            room = (sizes[i] > 0 ? sizes[i] : 0) + 1;
        } else {
            MemDealloc(values[i]);
            values[i] = static_cast<char*>(MemAlloc(kFirstPiece));
            if (values[i] == nullptr)
                return -1;
            room = kFirstPiece;
        }
        if (odefin(&s->cda, i + 1, values[i], room, OCI_EXT_STRING,
                   &s->indicators[static_cast<size_t>(i)],
                   &s->returned[static_cast<size_t>(i)]) != 0) {
            err_report(c, &s->cda);
            return -1;
        }
    }
    if (ofetch(&s->cda) != 0) {
        if (s->cda.rc == OCI_NO_DATA_FOUND)
            return 0;
        if (s->cda.rc != OCI_NULL_FETCHED) {
            err_report(c, &s->cda);
            return -1;
        }
    }
    for (int i = 0; i < s->columnCount; ++i) {
        size_t k = static_cast<size_t>(i);
        lengths[i] = s->returned[k];
        if (s->indicators[k] < 0) {
            values[i][0] = '\0';
            lengths[i] = 0;
            continue;
        }
        if (s->indicators[k] > 0 && fixed[i] == 0 && !readRest(s, i + 1, values[i], lengths[i]))
            return -1;
        if (s->fields[k].internalType == OCI_TYPE_CHAR)
            lengths[i] = cutTrailingBlanks(values[i], lengths[i]);
    }
    return 1;
}

int ResultSkipRow(void* handle) {
    auto* s = static_cast<ORA_STATEMENT*>(handle);
    if (s == nullptr || !s->open)
        return 0;
    if (ofetch(&s->cda) == 0)
        return 1;
    // A NULL fetched is still a row: it was skipped.
    if (s->cda.rc == OCI_NULL_FETCHED)
        return 1;
    if (s->cda.rc == OCI_NO_DATA_FOUND)
        return 0;
    err_report(s->connection, &s->cda);
    return -1;
}

int TableColumns001(void* handle, const char* table, const char* owner, char* names, short* types,
                    char* typeNames, int max, int* count) {
    auto* c = static_cast<ORA_CONNECT*>(handle);
    if (count != nullptr)
        *count = 0;
    if (c == nullptr || table == nullptr || count == nullptr)
        return 0;
    std::string t = literal(table);
    std::string sql;
    if (owner != nullptr && *owner != '\0') {
        std::string o = literal(owner);
        sql = "SELECT COLUMN_NAME,DATA_TYPE FROM ALL_TAB_COLUMNS WHERE TABLE_NAME='" + t +
              "' AND OWNER='" + o +
              "' UNION SELECT T1.COLUMN_NAME,T1.DATA_TYPE FROM ALL_TAB_COLUMNS T1, ALL_SYNONYMS T2 "
              "WHERE T1.TABLE_NAME = T2.TABLE_NAME AND T2.SYNONYM_NAME='" +
              t + "' AND T2.OWNER='" + o + "'";
    } else {
        sql = "SELECT COLUMN_NAME,DATA_TYPE FROM ALL_TAB_COLUMNS WHERE TABLE_NAME='" + t +
              "' UNION SELECT T1.COLUMN_NAME,T1.DATA_TYPE FROM ALL_TAB_COLUMNS T1,ALL_SYNONYMS T2 "
              "WHERE T1.TABLE_NAME = T2.TABLE_NAME AND T2.SYNONYM_NAME='" +
              t + "'";
    }
    return catalogueRows(c, sql, names, types, typeNames, max, count);
}

// The owner is not used.
int TablePrimaryKeys(void* handle, const char* table, const char*, char* names, int max,
                     int* count) {
    auto* c = static_cast<ORA_CONNECT*>(handle);
    if (count != nullptr)
        *count = 0;
    if (c == nullptr || table == nullptr || count == nullptr)
        return 0;
    std::string t = literal(table);
    std::string sql =
        "SELECT DISTINCT(T1.COLUMN_NAME) FROM ALL_CONS_COLUMNS T1, ALL_CONSTRAINTS T2 WHERE "
        "T1.TABLE_NAME='" +
        t +
        "' AND T1.CONSTRAINT_NAME=T2.CONSTRAINT_NAME AND "
        "T2.CONSTRAINT_TYPE='P' UNION SELECT DISTINCT(T1.COLUMN_NAME) FROM ALL_CONS_COLUMNS T1,"
        "ALL_CONSTRAINTS T2,ALL_SYNONYMS T3 WHERE T1.TABLE_NAME=T2.TABLE_NAME AND "
        "T2.TABLE_NAME=T3.TABLE_NAME AND T3.SYNONYM_NAME='" +
        t +
        "' AND "
        "T1.CONSTRAINT_NAME=T2.CONSTRAINT_NAME AND T2.CONSTRAINT_TYPE='P'";
    return catalogueRows(c, sql, names, nullptr, nullptr, max, count);
}

// Every failure is recorded on the connection, so a statement's text is
// its connection's.
const char* GetErrorMsg(void* connection, void* statement) {
    auto* c = static_cast<ORA_CONNECT*>(connection);
    if (c == nullptr && statement != nullptr)
        c = static_cast<ORA_STATEMENT*>(statement)->connection;
    return c != nullptr ? c->error.c_str() : "";
}

int GetDBMSName(void*, char* buffer, int size) {
    if (buffer == nullptr || size <= 0)
        return 0;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", "ORACLE");
    return 1;
}

}  // extern "C"

namespace {

int catalogueRows(ORA_CONNECT* c, const std::string& sql, char* names, short* types,
                  char* typeNames, int max, int* count) {
    void* statement = AllocStatement(c);
    if (statement == nullptr)
        return 0;
    if (!ExecuteSQL(statement, sql.c_str())) {
        FreeStatement(statement);
        return 0;
    }
    char name[ZARV_NAME_ROW] = "";
    char typeName[31] = "";
    char* values[2] = {name, typeName};
    int sizes[2] = {ZARV_NAME_ROW - 1, 30};
    int lengths[2] = {0, 0};
    short fixed[2] = {1, 1};
    int filled = 0;
    while (filled < max && ResultFetchRow(statement, values, sizes, lengths, fixed) == 1) {
        std::snprintf(names + filled * ZARV_NAME_ROW, ZARV_NAME_ROW, "%s", name);
        if (typeNames != nullptr) {
            std::snprintf(typeNames + filled * ZARV_NAME_ROW, ZARV_NAME_ROW, "%s", typeName);
            types[filled] = oraStringType_to_ODBC_C_type(typeName);
        }
        ++filled;
    }
    *count = filled;
    FreeStatement(statement);
    return 1;
}

}  // namespace
