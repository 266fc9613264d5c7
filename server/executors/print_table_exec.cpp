/*
 * Runs kelprinttable. execKelPrintTable gives a PrintLoopState record its data source: a named
 * query, a query built from a delimited text file, or, with neither, the Array attribute.
 * printTable then writes the table. For a query or a file it writes a start, an optional header
 * row, one data row per row from Startrow while Maxrows lasts, and an end; for an array it fills
 * the rows from the elements in order. The kelprinttablecol instructions of the body are the
 * columns throughout, and readDelimitedField splits the file into fields for
 * loadDelimitedFileQuery.
 */
#include "server/executors/print_table_exec.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "server/builtins/array_builtins.h"
#include "server/compiler/expr_chain.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/print_table.h"
#include "server/compiler/opcodes/print_table_col.h"
#include "server/core/base/file_utils.h"
#include "server/core/base/script_value.h"
#include "server/runtime/query_output.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/paths.h"
#include "server/runtime/print_loop.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/executors/print_exec.h"
#include "server/runtime/variables.h"

namespace PN = PredefinedName;
using exec_slots::slotOf;

int execKelPrintTable(CScriptContext* context, Instruction* instruction, int printLoop,
                      PrintLoopState*) {
    PrintLoopState* record = nullptr;
    // The third argument is 1 for the table tag, against 0 for kelprint and kelmail.
    if (!acquireLoopState(context, 0, 1, instruction, record))
        return 0;
    // Declared first so it outlives the scope: the scope's end still
    // touches the query (its in-loop mark) that `held` may own alone.
    CObjectRef held;
    // Outlives the scope too: the in-loop mark goes back before another
    // request's loop may start.
    QueryLoopGuard looping;
    LoopScope scope(context, record, printLoop);
    if (slotOf(instruction, PrintTableSlot::Query) != nullptr) {
        record->query = queryOf(context, instruction, PrintTableSlot::Query, held);
        if (record->query == nullptr)
            return 0;
        if (!looping.hold(record->query)) {
            raiseScriptError(context, ErrorCode::SHARED_LOOP_WAIT, context->output, nullptr, 0);
            return 0;
        }
        // own decides only whether the context's current row and the in-loop mark change;
        // printTable walks the rows from the first row either way.
        if (!printLoop || record->query != context->currentRow)
            scope.own(record->query);
    } else if (slotOf(instruction, PrintTableSlot::File) != nullptr) {
        using exec_slots::slotText;
        if (!slotText(context, instruction, PrintTableSlot::File, record->file) ||
            !slotText(context, instruction, PrintTableSlot::Password, record->password) ||
            !slotText(context, instruction, PrintTableSlot::Delimiter, record->delimiter) ||
            !loadDelimitedFileQuery(context, instruction->body, record, held))
            return 0;
        // The built query lives in `held`, which outlasts the scope's end that clears the query's
        // in-loop mark.
        record->query = asRecordset(held.get());
        scope.own(record->query);
    }
    ObjectLockGuard lock(record->query, false);
    return printTable(context, instruction, record);
}

int printTable(CScriptContext* context, Instruction* instruction, PrintLoopState* record) {
    using exec_slots::slotInt;
    using exec_slots::slotText;
    int htmlTable = 0;
    vxstring widthStyle;
    // Defaults: Maxrows -1 (no limit), ColSpacing 2, HeaderLines 2, HtmlTable 0, Border 0,
    // ColHeaders 0, Startrow 1, TableWidth and ColPadding -1.
    if (!slotInt(context, instruction, PrintTableSlot::Maxrows, -1, record->maxRows) ||
        !slotInt(context, instruction, PrintTableSlot::ColSpacing, 2, record->colSpacing) ||
        !slotInt(context, instruction, PrintTableSlot::HeaderLines, 2, record->headerLines) ||
        !slotInt(context, instruction, PrintTableSlot::HtmlTable, 0, htmlTable) ||
        !slotInt(context, instruction, PrintTableSlot::Border, 0, record->border) ||
        !slotInt(context, instruction, PrintTableSlot::ColHeaders, 0, record->colHeaders) ||
        !slotInt(context, instruction, PrintTableSlot::Startrow, 1, record->startRow) ||
        !slotText(context, instruction, PrintTableSlot::WidthStyle, widthStyle) ||
        !slotText(context, instruction, PrintTableSlot::Array, record->arrayName) ||
        !slotInt(context, instruction, PrintTableSlot::TableWidth, -1, record->tableWidth) ||
        !slotInt(context, instruction, PrintTableSlot::ColPadding, -1, record->colPadding))
        return 0;
    // Format 3 writes HTML and 2 preformatted text; the table helpers read it from the record.
    record->format = htmlTable != 0 ? 3 : 2;
    // The comparison ignores case, so "Pixel" counts too; any other width style gives 0.
    record->pixelWidths = strcasecmp(widthStyle, "pixel") == 0 ? 1 : 0;
    const Instruction* columns = instruction->body;
    if (record->query == nullptr) {
        // With no query, no file and no Array, the tag writes nothing and succeeds.
        if (record->arrayName.length() == 0)
            return 1;
        return printArrayTable(context, columns, record);
    }
    RowList& rows = record->query->rows();
    rows.moveFirst();
    // A local counter skips the rows, so record->startRow keeps its value; a Startrow of 1 or
    // below skips none.
    for (int skip = record->startRow; skip > 1 && rows.hasCurrentRow(); --skip)
        rows.moveNext();
    if (!printTableStart(context, columns, *record))
        return 0;
    if (record->colHeaders && !printTableHeaderRow(context, columns, *record))
        return 0;
    while (rows.hasCurrentRow() && record->maxRows != 0) {
        if (!printTableDataRow(context, columns, *record))
            return 0;
        rows.moveNext();
        countDown(record->maxRows);
    }
    printTableEnd(context, *record);
    rows.moveFirst();
    return 1;
}

int printArrayTable(CScriptContext* context, const Instruction* columns, PrintLoopState* record) {
    if (!printTableStart(context, columns, *record))
        return 0;
    if (record->colHeaders && !printTableHeaderRow(context, columns, *record))
        return 0;
    int count = 0;
    CScriptValue array;
    if (!getArrayForTable(context, record->arrayName, count, array))
        return 0;
    const ValueArray* elements = array.array();
    size_t next = 0;
    // Elements fill the rows in order, one per kelprinttablecol: 5 elements over 2 columns give
    // rows (1, 2), (3, 4) and (5), the last row one cell short.
    while (elements != nullptr && next < elements->size()) {
        vxstring row;
        if (record->format == 3)
            row += "<TR>";
        int filled = 0;
        for (const Instruction* column = columns; column != nullptr && next < elements->size();
             column = column->next) {
            // Other instructions in the body are skipped and take no element.
            if (column->opcode != OP_PRINT_TABLE_COL)
                continue;
            vxstring cell;
            if (!formatTableDataCell(context, column, *record, (*elements)[next++].asCString(),
                                     cell))
                return 0;
            row += cell;
            ++filled;
        }
        if (filled == 0)
            break;  // a table without columns has no cells to fill
        row += record->format == 3 ? "</TR>\n" : "\n";
        writeTablePiece(context, row);
    }
    printTableEnd(context, *record);
    return 1;
}

int getArrayForTable(CScriptContext* context, const char* arrayName, int& count,
                     CScriptValue& array) {
    // count stays 0 on every failure.
    count = 0;
    ExprNode* chain = nullptr;
    if (!parseVariableName(context, arrayName, chain))
        return 0;
    int found = evaluateWholeArray(context, chain, array);
    // The chain is freed before the result is checked, so a failed evaluation does not leave it
    // behind.
    freeExprChain(chain);
    if (!found)
        return 0;
    // A value that holds no array gives a count of 0 and still succeeds.
    count = array.array() != nullptr ? static_cast<int>(array.array()->size()) : 0;
    return 1;
}

namespace {

// Closes the file on every return from loadDelimitedFileQuery.
struct PrintFileCloser {
    FILE* file;
    ~PrintFileCloser() {
        if (file != nullptr)
            closeFile(file);
    }
};

int countColumns(const Instruction* columns) {
    int count = 0;
    for (const Instruction* column = columns; column != nullptr; column = column->next)
        count += column->opcode == OP_PRINT_TABLE_COL ? 1 : 0;
    return count;
}

// Fills rows of `columns` cells field by field; a file that ends in a line
// feed leaves no empty last row.
int readDelimitedRows(FILE* file, CZarvRecordset* query, int columns, const char* delimiter) {
    for (;;) {
        vxstring field;
        // Only an empty field at the end of the file stops the loop: "a;b" without a final line
        // feed still makes its row, and a final line feed leaves one empty read that ends it.
        if (readDelimitedField(file, field, delimiter) == 3 && field.length() == 0)
            return 1;
        RowNode* row = addRecordsetRow(query);
        if (row == nullptr || !setRowCell(row, 1, field))
            return 0;
        // A line feed ends a field just as the delimiter does, so rows follow the field count, not
        // the lines: with ";" and two columns, lines "a;b;c" and "d" give rows (a, b) and (c, d).
        // Fields past the end of the file are empty.
        for (int column = 2; column <= columns; ++column) {
            field.clear();
            readDelimitedField(file, field, delimiter);
            if (!setRowCell(row, column, field))
                return 0;
        }
    }
}

}  // namespace

int loadDelimitedFileQuery(CScriptContext* context, const Instruction* columns,
                           PrintLoopState* record, CObjectRef& held) {
    // An empty delimiter fails without raising a script error.
    if (record->delimiter.length() == 0)
        return 0;
    int count = countColumns(columns);
    CZarvRecordset* query = newRecordset(&context->localScope, "", count);
    if (query == nullptr)
        return 0;
    // `held` takes the recordset at once, so after any later failure it is still `held` that has
    // it.
    held = query;
    for (int column = 1; column <= count; ++column) {
        char name[24];
        // 24 bytes hold "C", any int value and the terminator.
        std::snprintf(name, sizeof name, "C%d", column);
        setRecordsetColumnName(query, column, name);
    }
    // The file name stays in the error fields while the file is in use; it is removed only on
    // success.
    setErrorFieldText(context, PN::FILENAME, record->file, 0);
    vxstring physical;
    if (!resolveFilePath(context, record->file, physical, "r",
                         exec_slots::passwordOrNull(record->password), context->output))
        return 0;
    PrintFileCloser file{openFile(physical, "r")};
    if (file.file == nullptr) {
        raiseScriptError(context, ErrorCode::FILE_NOT_OPENED, context->output, nullptr, 0);
        return 0;
    }
    // A body with no kelprinttablecol gives a query with no columns and no rows.
    if (count > 0 && !readDelimitedRows(file.file, query, count, record->delimiter))
        return 0;
    query->rows().moveFirst();
    removeErrorField(context, PN::FILENAME);
    return 1;
}

int readDelimitedField(FILE* file, vxstring& field, const char* delimiter) {
    size_t length = std::strlen(delimiter);
    size_t matched = 0;  // delimiter characters met so far
    for (;;) {
        int c = std::fgetc(file);
        // Carriage returns are dropped anywhere, inside a field too.
        if (c == '\r')
            continue;
        if (c == EOF || c == '\n') {
            // A partial delimiter match cut off by the end of the line belongs to the field.
            field.append(delimiter, static_cast<int>(matched));
            return c == EOF ? 3 : 2;
        }
        // With delimiter "ab" and text "aab": the first a matches; the second a fails, so the
        // first goes to the field and the second starts a new match, which b completes. The field
        // is "a".
        if (length > 0 && static_cast<char>(c) == delimiter[matched]) {
            if (++matched == length)
                return 1;
            continue;
        }
        // A partial match that fails belongs to the field.
        field.append(delimiter, static_cast<int>(matched));
        matched = 0;
        if (length > 0 && static_cast<char>(c) == delimiter[0]) {
            if (++matched == length)
                return 1;
            continue;
        }
        char byte = static_cast<char>(c);
        field.append(&byte, 1);
    }
}
