/*
 * Zarvel native library interface.
 *
 * A function that a page calls with <kelrundll FunctionName=... LibraryName=...>,
 * or that a [Custom Tag] entry of the server names (a custom tag that is not
 * a CFX tag), is exported with C linkage and takes one argument:
 *
 *     void myFunction(NativeCallbacks* callbacks);
 *
 * Its result, if it has one, is ignored. The table is valid only during the
 * call: keep no pointer to it, nor to the handle. Every entry uses the C
 * calling convention; texts are NUL-terminated; lengths and results are
 * 32-bit ints.
 *
 * A script error raised inside an entry (an expression that fails, a
 * variable that is not there) never unwinds through the library: the entry
 * returns its failure value (-1, 0 or NULL), later entries do nothing and
 * fail the same way, and the error is raised in the page once the function
 * has returned. Several request threads may call a library at once; guard
 * what the library shares with nativeLock and nativeUnlock.
 */
#ifndef ZARVEL_NATIVE_H
#define ZARVEL_NATIVE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NativeCallbacks {
    /* The calling page, opaque: passed back as the first argument of the
     * entries that take it. */
    void* handle;

    /* Evaluates the text as one expression (a leading '#' is skipped) and
     * returns the length in bytes of the result's text, -1 on failure. */
    int (*nativeEvaluateLength)(void* handle, const char* expression);
    /* The same, copying the text into the buffer, cut to size - 1 bytes and
     * always NUL-ended. 1, or 0 on failure. */
    int (*nativeEvaluate)(void* handle, const char* expression, char* buffer, int size);
    /* Assigns the text to the variable the name denotes (scopes and indexes
     * allowed). 1, or 0 on failure. */
    int (*nativeSetVariable)(void* handle, const char* name, const char* value);

    /* The running custom tag's attribute: the length of its text, or -1. */
    int (*nativeGetAttributeLength)(void* handle, const char* name);
    /* Its text copied as by nativeEvaluate. 1 or 0. */
    int (*nativeGetAttribute)(void* handle, const char* name, char* buffer, int size);
    /* Sets an attribute the tag was given (a number when the text reads as
     * one); one given by reference changes the caller's variable. 1 or 0. */
    int (*nativeSetAttribute)(void* handle, const char* name, const char* value);

    /* Writes to the page. Always 1. */
    int (*nativeWriteText)(void* handle, const char* text);
    int (*nativeWriteBytes)(void* handle, const char* data, int length);

    /* A new empty query with that many columns, stored in the page variable
     * of that name (a dotted name is a variable reference). NULL on failure. */
    void* (*nativeCreateQuery)(void* handle, const char* name, int columnCount);
    /* Appends a row of empty cells and returns it; NULL on failure. */
    void* (*addRecordsetRow)(void* query);
    /* Names a column (from 1; clamped into the columns). 1 or 0. */
    int (*setRecordsetColumnName)(void* query, int column, const char* name);
    /* Sets a cell of a row returned by addRecordsetRow (column from 1). 1 or 0. */
    int (*setRowCell)(void* row, int column, const char* text);
    /* The query's statement text and its total time. 1 or 0. */
    int (*setRecordsetQueryText)(void* query, const char* text);
    int (*setRecordsetTotalTime)(void* query, int milliseconds);

    /* One process-wide lock, shared by every library and request; not
     * re-entrant. A page that ends while holding it releases it. */
    void (*nativeLock)(void* handle);
    void (*nativeUnlock)(void* handle);
} NativeCallbacks;

typedef void (*ZarvNativeFunction)(NativeCallbacks* callbacks);

#ifdef __cplusplus
}
#endif

#endif /* ZARVEL_NATIVE_H */
