/* The driver interface: the plain functions every database driver library
 * exports under unmangled names, shared by the server and every driver.
 *
 * Handles are opaque and owned by the driver; a null handle makes any entry
 * fail quietly (0, or 1 for the two freeing entries). Texts passed in stay
 * the caller's; texts a driver returns (GetErrorMsg, FieldInfo names) stay
 * the driver's until the next call on the same handle or until it is freed.
 * Buffers that cross for good go through the allocator pair given to Onload,
 * so that both sides use one heap.
 */
#ifndef ZARV_DRIVER_H
#define ZARV_DRIVER_H

#ifdef __cplusplus
extern "C" {
#endif

/* SQL type codes of the ODBC standard, and the system's own code for a type
 * the driver cannot map. */
enum {
    ZARV_SQL_BIT = -7,
    ZARV_SQL_TINYINT = -6,
    ZARV_SQL_BIGINT = -5,
    ZARV_SQL_LONGVARBINARY = -4,
    ZARV_SQL_VARBINARY = -3,
    ZARV_SQL_BINARY = -2,
    ZARV_SQL_LONGVARCHAR = -1,
    ZARV_SQL_CHAR = 1,
    ZARV_SQL_NUMERIC = 2,
    ZARV_SQL_DECIMAL = 3,
    ZARV_SQL_INTEGER = 4,
    ZARV_SQL_SMALLINT = 5,
    ZARV_SQL_FLOAT = 6,
    ZARV_SQL_REAL = 7,
    ZARV_SQL_DOUBLE = 8,
    ZARV_SQL_DATE = 9,
    ZARV_SQL_TIME = 10,
    ZARV_SQL_TIMESTAMP = 11,
    ZARV_SQL_VARCHAR = 12,
    ZARV_SQL_UNKNOWN_TYPE = -666
};

/* Column and type names travel in caller arrays of rows of this many bytes
 * (at most 128 characters and a terminating zero); row k starts at k * 129. */
#define ZARV_NAME_ROW 129

/* The allocator pair handed to Onload. */
typedef void* (*ZarvMemAllocFn)(int size);
typedef void (*ZarvMemDeallocFn)(void* buffer);

/* Required entries. */
typedef int (*ZarvOnloadFn)(ZarvMemAllocFn alloc, ZarvMemDeallocFn dealloc);
typedef void* (*ZarvAllocConnectFn)(void);
typedef int (*ZarvConnectFn)(void* connection, const char* host, int port, const char* dbmsName,
                             const char* user, const char* password, const char* database);
typedef int (*ZarvFreeConnectFn)(void* connection);
typedef int (*ZarvDirectExecuteSQLFn)(void* connection, const char* sql);
typedef int (*ZarvBeginTransactFn)(void* connection);
typedef int (*ZarvEndTransactFn)(void* connection, int commit);
typedef void* (*ZarvAllocStatementFn)(void* connection);
typedef int (*ZarvFreeStatementFn)(void* statement);
typedef int (*ZarvExecuteSQLFn)(void* statement, const char* sql);
typedef int (*ZarvResultFieldNumFn)(void* statement);
typedef int (*ZarvFieldInfoFn)(void* statement, int column, char** name, int* type, int* size);
/* values: char* per column; sizes: usable size of a fixed buffer; lengths:
 * out, bytes returned; fixed: 0 the driver replaces values[i] with a buffer
 * from MemAlloc holding the whole value, non-zero the caller's buffer of
 * sizes[i] + 1 bytes is used. 1 a row, 0 no more rows, < 0 failure. */
typedef int (*ZarvResultFetchRowFn)(void* statement, char** values, int* sizes, int* lengths,
                                    short* fixed);
typedef int (*ZarvResultSkipRowFn)(void* statement);
typedef int (*ZarvTableColumnsFn)(void* connection, const char* table, const char* owner,
                                  char* names, short* types, int max, int* count);
typedef int (*ZarvTableColumns001Fn)(void* connection, const char* table, const char* owner,
                                     char* names, short* types, char* typeNames, int max,
                                     int* count);
typedef int (*ZarvTablePrimaryKeysFn)(void* connection, const char* table, const char* owner,
                                      char* names, int max, int* count);
/* Never null; "" when there is no error text. */
typedef const char* (*ZarvGetErrorMsgFn)(void* connection, void* statement);

/* Optional entries. */
typedef int (*ZarvSetConnectGateHostFn)(void* connection, const char* host, int port);
typedef int (*ZarvSetDataSourceNameFn)(void* connection, const char* name);
typedef int (*ZarvGetDBMSNameFn)(void* connection, char* buffer, int size);
/* After a failed ExecuteSQL on that statement: > 0 the table it names
 * already exists, < 0 the table does not exist, 0 any other failure. */
typedef int (*ZarvGetTableExistenceErrorFn)(void* connection, void* statement);

/* One parameter of a stored-procedure call. The caller owns `value`: an IN
 * parameter's text (valueLength bytes), an OUT or INOUT parameter's buffer
 * of valueCapacity bytes (an INOUT one holding its value). The driver
 * writes OUT and INOUT values there, NUL-terminated and cut to the
 * capacity, with their whole length in returnedLength and isNull set for a
 * NULL. */
typedef struct ZarvProcParam {
    int direction;     /* 1 IN, 2 OUT, 3 INOUT */
    int sqlType;       /* ODBC type code */
    int columnSize;    /* -1: not given */
    int decimalDigits; /* -1: not given */
    char* value;
    int valueLength;
    int valueCapacity;
    int returnedLength;
    int isNull;
} ZarvProcParam;

/* Calls a stored procedure on a statement: callText is
 * "{call name(?,...)}" with one "?" per parameter. The first result set,
 * if any, stays on the statement for ResultFieldNum, FieldInfo and the
 * fetch entries. 1 or 0 (the reason as the statement's error text). */
typedef int (*ZarvExecuteProcedureFn)(void* statement, const char* callText, int count,
                                      ZarvProcParam* params);
/* Makes the next result set of the call current: 1, 0 when there is none,
 * < 0 on failure. */
typedef int (*ZarvNextResultSetFn)(void* statement);

#ifdef __cplusplus
}
#endif

#endif /* ZARV_DRIVER_H */
