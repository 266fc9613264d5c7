/*
 * A plain native library of the cfx tests, built only against the public
 * header include/zarvel_native.h. Each function reports what the host
 * answered by writing it to the page, so a test reads the page.
 *
 * Loading it appends a line to the file $ZARV_NATIVE_LOAD_MARKER (when set),
 * so a test counts how often it was opened.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zarvel_native.h"

__attribute__((constructor)) static void markLoad(void) {
    const char* marker = getenv("ZARV_NATIVE_LOAD_MARKER");
    if (marker != NULL) {
        FILE* file = fopen(marker, "a");
        if (file != NULL) {
            fputs("loaded\n", file);
            fclose(file);
        }
    }
}

static void writeNumber(NativeCallbacks* cb, const char* label, long number) {
    char text[128];
    snprintf(text, sizeof text, "%s=%ld;", label, number);
    cb->nativeWriteText(cb->handle, text);
}

/* r = 42 and "x" on the page. */
void setR(NativeCallbacks* cb) {
    cb->nativeSetVariable(cb->handle, "r", "42");
    cb->nativeWriteText(cb->handle, "x");
}

/* Every entry once, each answer written to the page. */
void walkTable(NativeCallbacks* cb) {
    void* h = cb->handle;
    char buffer[64];
    writeNumber(cb, "len", cb->nativeEvaluateLength(h, "#a & \"bc\"#"));
    memset(buffer, 'z', sizeof buffer);
    int result = cb->nativeEvaluate(h, "a & \"bc\"", buffer, 1);
    writeNumber(cb, "size1", result);
    writeNumber(cb, "nul", buffer[0] == '\0' && buffer[1] == 'z');
    cb->nativeEvaluate(h, "a & \"bc\"", buffer, sizeof buffer);
    cb->nativeWriteText(h, "eval=");
    cb->nativeWriteText(h, buffer);
    cb->nativeWriteText(h, ";");
    writeNumber(cb, "set", cb->nativeSetVariable(h, "#out[2]#", "set by library"));

    writeNumber(cb, "attrlen", cb->nativeGetAttributeLength(h, "In"));
    if (cb->nativeGetAttribute(h, "in", buffer, sizeof buffer)) {
        cb->nativeWriteText(h, "attr=");
        cb->nativeWriteText(h, buffer);
        cb->nativeWriteText(h, ";");
    }
    writeNumber(cb, "setattr", cb->nativeSetAttribute(h, "Out", "changed"));
    writeNumber(cb, "bytes", cb->nativeWriteBytes(h, "b\0c;", 4));

    void* query = cb->nativeCreateQuery(h, "q", 2);
    writeNumber(cb, "query", query != NULL);
    void* row = cb->addRecordsetRow(query);
    writeNumber(cb, "row", row != NULL);
    writeNumber(cb, "col0", cb->setRecordsetColumnName(query, 0, "First"));
    writeNumber(cb, "col9", cb->setRecordsetColumnName(query, 9, "Last"));
    writeNumber(cb, "cell0", cb->setRowCell(row, 0, "one"));
    writeNumber(cb, "cell2", cb->setRowCell(row, 2, "two"));
    writeNumber(cb, "text", cb->setRecordsetQueryText(query, "built by library"));
    writeNumber(cb, "time", cb->setRecordsetTotalTime(query, 7));
    writeNumber(cb, "nullrow", cb->addRecordsetRow(NULL) == NULL);

    cb->nativeLock(h);
    cb->nativeUnlock(h);
    writeNumber(cb, "locked", 1);
}

/* A query under a dotted name: a structure member. */
void dottedQuery(NativeCallbacks* cb) {
    void* query = cb->nativeCreateQuery(cb->handle, "s.q", 1);
    cb->setRecordsetColumnName(query, 1, "A");
    cb->setRowCell(cb->addRecordsetRow(query), 1, "in a structure");
}

/* A query under a shared name that the page replaces (as another request
 * may) before the library fills it; the fill's answers go to the page. */
void fillReplacedSharedQuery(NativeCallbacks* cb) {
    void* query = cb->nativeCreateQuery(cb->handle, "shared.vxnative", 1);
    writeNumber(cb, "query", query != NULL);
    writeNumber(cb, "replaced", cb->nativeSetVariable(cb->handle, "shared.vxnative", "text"));
    writeNumber(cb, "col", cb->setRecordsetColumnName(query, 1, "A"));
    writeNumber(cb, "cell", cb->setRowCell(cb->addRecordsetRow(query), 1, "filled"));
}

/* A query of 3000 rows under a shared name, filled after it was made, as
 * another request may be reading the name. */
void fillSharedQuery(NativeCallbacks* cb) {
    void* query = cb->nativeCreateQuery(cb->handle, "shared.vxfill", 1);
    cb->setRecordsetColumnName(query, 1, "N");
    for (int i = 1; i <= 3000; ++i) {
        char text[16];
        snprintf(text, sizeof text, "%d", i);
        cb->setRowCell(cb->addRecordsetRow(query), 1, text);
    }
}

/* A query under a shared name that the library reads back through an
 * expression between two rows and a third; the count it read goes to the
 * page. */
void readOwnSharedQuery(NativeCallbacks* cb) {
    char count[16] = "";
    void* query = cb->nativeCreateQuery(cb->handle, "shared.vxnative", 1);
    cb->setRowCell(cb->addRecordsetRow(query), 1, "1");
    cb->setRowCell(cb->addRecordsetRow(query), 1, "2");
    cb->nativeEvaluate(cb->handle, "shared.vxnative.RECORDCOUNT", count, sizeof count);
    cb->setRowCell(cb->addRecordsetRow(query), 1, "3");
    cb->nativeWriteText(cb->handle, "seen=");
    cb->nativeWriteText(cb->handle, count);
    cb->nativeWriteText(cb->handle, ";");
}

/* Takes the process-wide lock and returns without giving it back. */
void keepLock(NativeCallbacks* cb) {
    cb->nativeLock(cb->handle);
    cb->nativeWriteText(cb->handle, "holding");
}

/* Evaluates a variable that is not there, then goes on: the file the page
 * variable "marker" names gets "ran to the end", and the entries after the
 * failure answer failure. */
void evaluateUndefined(NativeCallbacks* cb) {
    char marker[512];
    if (!cb->nativeEvaluate(cb->handle, "marker", marker, sizeof marker))
        return;
    int length = cb->nativeEvaluateLength(cb->handle, "nosuchvariable");
    int afterwards = cb->nativeSetVariable(cb->handle, "after", "1");
    FILE* file = fopen(marker, "w");
    if (file != NULL) {
        fprintf(file, "ran to the end %d %d\n", length, afterwards);
        fclose(file);
    }
}

/* The custom tag kel_show: writes its attribute "value" and sets "out". */
void showTag(NativeCallbacks* cb) {
    char value[256];
    if (cb->nativeGetAttribute(cb->handle, "value", value, sizeof value)) {
        cb->nativeWriteText(cb->handle, "[");
        cb->nativeWriteText(cb->handle, value);
        cb->nativeWriteText(cb->handle, "]");
    } else {
        cb->nativeWriteText(cb->handle, "[none]");
    }
    if (cb->nativeGetAttributeLength(cb->handle, "out") >= 0)
        cb->nativeSetAttribute(cb->handle, "out", "changed by tag");
}

/* Evaluates the expression the page variable "hook" holds (a test's way to
 * make the host act while the library runs), then writes "back in the
 * library": code of the library runs again once the host call returned. */
void evaluateHookThenWrite(NativeCallbacks* cb) {
    char expression[256];
    char ignored[64];
    if (cb->nativeEvaluate(cb->handle, "hook", expression, sizeof expression))
        cb->nativeEvaluate(cb->handle, expression, ignored, sizeof ignored);
    cb->nativeWriteText(cb->handle, "back in the library");
}

/* The custom tag kel_block: creates the file "<gate>.entered" (the
 * attribute "gate" names the path), then waits, running in the library,
 * until the file "<gate>.go" appears (at most a minute), and writes "back in
 * the library". A test acts on the host meanwhile. */
void blockUntilLetGo(NativeCallbacks* cb) {
    char gate[512];
    char path[600];
    FILE* file;
    int waited;
    if (!cb->nativeGetAttribute(cb->handle, "gate", gate, sizeof gate))
        return;
    snprintf(path, sizeof path, "%s.entered", gate);
    file = fopen(path, "w");
    if (file != NULL)
        fclose(file);
    snprintf(path, sizeof path, "%s.go", gate);
    for (waited = 0; waited < 6000 && access(path, F_OK) != 0; ++waited)
        usleep(10000);
    cb->nativeWriteText(cb->handle, "back in the library");
}
