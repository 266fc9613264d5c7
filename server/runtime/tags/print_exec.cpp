/*
 * Runs the kelprint, kelmail and kelprinttable tags and keeps the PrintLoopState records they work
 * through. Each run takes a record with acquireLoopState (a parked record of the same instruction
 * first, then one from the free list, then a new one) and appends it to the context's active list.
 * A LoopScope then makes every exit restore the current query and its in-loop mark, and either
 * park the record (nested tag) or recycle it to the free list. Print and mail walk the query's
 * rows, running the body once per group and the nested tag per row of the group, while tables
 * write a query, a delimited file or an array through the data layer's table pieces.
 */
#include "server/runtime/tags/print_exec.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "server/builtins/array_builtins.h"
#include "server/compiler/expr_chain.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes.h"
#include "server/core/cgi_class.h"
#include "server/core/base/file_utils.h"
#include "server/core/base/log.h"
#include "server/core/base/script_value.h"
#include "server/core/base/string_helpers.h"
#include "server/data/query_output.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/mail_compose.h"
#include "server/runtime/paths.h"
#include "server/runtime/print_loop.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

namespace PN = PredefinedName;
using exec_slots::slotOf;

namespace {

// Removes the record from a list; true when it was there.
bool unlinkLoop(PrintLoopState*& list, PrintLoopState* record) {
    // Walks the links themselves, so the head and an inner record are unlinked the same way;
    // records are matched by identity, not by instruction.
    for (PrintLoopState** at = &list; *at != nullptr; at = &(*at)->next) {
        if (*at == record) {
            *at = record->next;
            // A detached record must not carry the rest of the old list into the list it is
            // appended to next.
            record->next = nullptr;
            return true;
        }
    }
    return false;
}

// Appends at the tail, so the active list keeps acquisition order: an outer tag's record comes
// before those of the tags nested in it, which freeLoopStatesFrom depends on.
void append(PrintLoopState*& list, PrintLoopState* record) {
    PrintLoopState** at = &list;
    while (*at != nullptr)
        at = &(*at)->next;
    record->next = nullptr;
    *at = record;
}

// Clears the texts a record keeps between uses (not its last group value,
// which a parked record carries into its next execution).
void clearLoopStateTexts(PrintLoopState* record) {
    record->groupColumn.clear();
    record->file.clear();
    record->password.clear();
    record->preformat.clear();
    record->htmlFormat.clear();
    record->arrayName.clear();
    record->delimiter.clear();
}

// Pushes the record onto the head of the free list, overwriting `next`; the caller must already
// have taken it off the active or parked list.
void recycleLoopState(CScriptContext* context, PrintLoopState* record) {
    // The builder stops being the output's current mail before it is destroyed by the reset below.
    forgetLoopMail(context->output, record->mailBuilder.get());
    record->mailBuilder.reset();
    clearLoopStateTexts(record);
    record->hasLastGroup = false;
    record->lastGroupValue.clear();
    // The record never owns its query (a CObjectRef in the tag does), so only the pointer is
    // dropped.
    record->query = nullptr;
    record->next = context->freeLoops;
    context->freeLoops = record;
}

void deleteList(PrintLoopState*& list) {
    while (list != nullptr) {
        PrintLoopState* next = list->next;
        delete list;
        list = next;
    }
}

// A running print, mail or table tag: however it ends (an exception
// included) the context's current query and the query's in-loop mark come
// back, a kelmail builder stops being current, and the record is parked
// (a nested tag) or freed.
class LoopScope {
public:
    // The current query is saved here, before own() can replace it.
    LoopScope(CScriptContext* context, PrintLoopState* record, int nested)
        : context_(context), record_(record), nested_(nested), savedRow_(context->currentRow) {}
    // The mark goes back before the current query, and the record last. A nested tag parks its
    // record so its group value reaches its next run; during error handling only this record and
    // those after it are recycled, leaving enclosing loops' records alone; a top-level tag ending
    // recycles every active and parked record.
    ~LoopScope() {
        if (marked_ != nullptr)
            marked_->rows().inLoop = savedMark_;
        context_->currentRow = savedRow_;
        forgetLoopMail(context_->output, record_->mailBuilder.get());
        if (nested_)
            parkLoopState(context_, record_);
        else if (context_->inErrorHandling)
            freeLoopStatesFrom(context_, record_);
        else
            releaseAllLoopStates(context_);
    }
    // The tag walks this query: it becomes the current one, with its rows
    // marked as being looped over.
    void own(CZarvRecordset* query) {
        context_->currentRow = query;
        marked_ = query;
        // The previous mark is kept rather than assuming 0, so a tag walking a query an outer loop
        // already marks leaves it marked.
        savedMark_ = query->rows().inLoop;
        query->rows().inLoop = 1;
    }
    LoopScope(const LoopScope&) = delete;
    LoopScope& operator=(const LoopScope&) = delete;

private:
    CScriptContext* context_;
    PrintLoopState* record_;
    int nested_;
    CZarvRecordset* savedRow_;
    CZarvRecordset* marked_ = nullptr;
    int savedMark_ = 0;
};

// The context's mail target while a kelmail body runs; restored on every exit.
class MailTargetScope {
public:
    MailTargetScope(CScriptContext* context, bool mail)
        : context_(context), saved_(context->mailTarget) {
        if (mail)
            context->mailTarget = 1;
    }
    ~MailTargetScope() { context_->mailTarget = saved_; }
    MailTargetScope(const MailTargetScope&) = delete;
    MailTargetScope& operator=(const MailTargetScope&) = delete;

private:
    CScriptContext* context_;
    int saved_;
};

// The nested tag of a grouped print (the first instruction of the else
// list) on its own, as the interpreter would run it.
int runNestedTag(CScriptContext* context, Instruction* nested, PrintLoopState* record) {
    // Points the context at the nested tag so a failure is traced to it, as the interpreter would
    // do.
    context->currentInstruction = nested;
    // printLoop 1 makes the nested tag park its record and print only the current row when it
    // names the query already being walked.
    int result = execKelPrintOrMail(context, nested, 1, record);
    if (!result)
        traceFailedInstruction(context, nested);
    return result;
}

// The query an attribute names, run when it has not run; null when it
// names none.
CZarvRecordset* queryOf(CScriptContext* context, Instruction* instruction, int slot,
                        CObjectRef& held) {
    // Runs the query when needed; `held` keeps it alive. A result that is no recordset counts as
    // no query, which makes the callers fail.
    if (!getQueryForPrint(context, slotOf(instruction, slot), held))
        return nullptr;
    CZarvRecordset* query = asRecordset(held.get());
    return query != nullptr && isRecordsetKind(query->kind()) ? query : nullptr;
}

// -1 (no Maxrows) never counts down, so it stays unlimited; the loops stop at 0.
void countDown(int& budget) {
    if (budget > 0)
        --budget;
}

int evaluateLoopAttributes(CScriptContext* context, Instruction* instruction,
                           PrintLoopState* record) {
    using exec_slots::slotInt;
    using exec_slots::slotText;
    // Defaults: Maxrows -1 (no limit), Startrow 1, no Group.
    if (!slotInt(context, instruction, PrintSlot::Maxrows, -1, record->maxRows) ||
        !slotInt(context, instruction, PrintSlot::Startrow, 1, record->startRow) ||
        !slotText(context, instruction, PrintSlot::Group, record->groupColumn))
        return 0;
    // The group column name is upper-cased before it is looked up in the row.
    record->groupColumn.toUpperCase();
    // File attributes matter only for a tag that has no query.
    if (record->query != nullptr || slotOf(instruction, PrintSlot::File) == nullptr)
        return 1;
    int binary = 0;
    if (!slotText(context, instruction, PrintSlot::File, record->file) ||
        !slotText(context, instruction, PrintSlot::Password, record->password) ||
        !slotText(context, instruction, PrintSlot::Preformat, record->preformat) ||
        !slotText(context, instruction, PrintSlot::Htmlformat, record->htmlFormat) ||
        !slotInt(context, instruction, PrintSlot::Binaryfile, 0, binary))
        return 0;
    record->binary = static_cast<unsigned char>(binary != 0);
    return 1;
}

// The rows of the record's query: the body once per group (every row
// without Group), the nested tag per row of the group, one message per
// group for kelmail.
int loopOverRows(CScriptContext* context, Instruction* instruction, PrintLoopState* record,
                 int owns, int isMail) {
    RowList& rows = record->query->rows();
    // Only a tag that walks the query rewinds it and skips rows. Startrow 3 moves forward twice;
    // the count is taken from the record itself, which ends at 1 unless the rows run out first.
    if (owns) {
        rows.moveFirst();
        for (; record->startRow > 1 && rows.hasCurrentRow(); --record->startRow)
            rows.moveNext();
    }
    Instruction* nested = instruction->elseList;
    bool messageOpen = false;
    // Maxrows 0 stops the loop; -1 never reaches 0.
    while (rows.hasCurrentRow() && record->maxRows != 0) {
        // A change of group also stores the new value; without Group every row counts as a new
        // group, so the body runs per row.
        bool same = isSameGroup(context, record);
        // Each new group closes the open message and starts the next one, so without Group kelmail
        // sends one message per row.
        if (isMail && !same) {
            if (messageOpen && !commitLoopMail(context, context->output))
                return 0;
            messageOpen = false;
            if (!startLoopMail(context, record, instruction))
                return 0;
            messageOpen = true;
        }
        if (!same && !executeInstructions(context, instruction->body, 1, record))
            return 0;
        // printGroupDetail runs the nested tag over the group's rows and leaves the cursor on the
        // group's first row, so the rest of the else list sees that row before the position after
        // the group is restored.
        if (nested != nullptr) {
            int position = 0;
            RowNode* cursor = nullptr;
            if (!printGroupDetail(context, record, instruction, position, cursor, record))
                return 0;
            if (!same && !executeInstructions(context, nested->next, 1, record))
                return 0;
            // printGroupDetail has already moved past the group and counted its rows, so the loop
            // continues without moving again; without a group value it falls through to the single
            // step below.
            if (record->hasLastGroup) {
                rows.restorePosition(position, cursor);
                continue;
            }
        }
        // A tag that does not own the query prints only the enclosing loop's current row.
        if (!owns)
            break;
        rows.moveNext();
        countDown(record->maxRows);
    }
    if (messageOpen && !commitLoopMail(context, context->output))
        return 0;
    // Rewinds so the next user of the query starts at its first row.
    if (owns)
        rows.moveFirst();
    return 1;
}

}  // namespace

int acquireLoopState(CScriptContext* context, int isMail, int table, const Instruction* instruction,
                     PrintLoopState*& record) {
    record = nullptr;
    // A parked record of the same instruction is reused so a nested tag keeps its last group value
    // between runs of the enclosing loop.
    for (PrintLoopState* parked = context->parkedLoops; parked != nullptr; parked = parked->next) {
        if (parked->instruction == instruction) {
            record = parked;
            break;
        }
    }
    if (record != nullptr) {
        unlinkLoop(context->parkedLoops, record);
        // Texts are cleared but hasLastGroup and lastGroupValue are kept for the reason above.
        clearLoopStateTexts(record);
    } else if (context->freeLoops != nullptr) {
        record = context->freeLoops;
        context->freeLoops = record->next;
    } else {
        // Allocation failure returns 0 instead of throwing.
        record = new (std::nothrow) PrintLoopState;
        if (record == nullptr)
            return 0;
    }
    // Every field but the group state is reset each time, parked records included.
    record->instruction = instruction;
    record->binary = 0;
    record->query = nullptr;
    record->maxRows = -1;
    record->startRow = 1;
    record->table = static_cast<unsigned char>(table ? 1 : 0);
    record->colSpacing = 2;
    record->headerLines = 2;
    record->format = 2;
    // loopKind is 2 for a table and 1 for print or mail.
    record->loopKind = table ? 2 : 1;
    record->colHeaders = 0;
    record->border = 0;
    record->pixelWidths = 0;
    record->colPadding = -1;
    record->tableWidth = -1;
    record->mailBuilder.reset();
    if (isMail) {
        record->mailBuilder.reset(new (std::nothrow) MailBuilder);
        // The record is on no list yet, so putting it on the free list is all that undoing it
        // needs.
        if (!record->mailBuilder) {
            recycleLoopState(context, record);
            return 0;
        }
    }
    append(context->activeLoops, record);
    return 1;
}

// A record not on the active list is left where it is.
void parkLoopState(CScriptContext* context, PrintLoopState* record) {
    if (unlinkLoop(context->activeLoops, record))
        append(context->parkedLoops, record);
}

// Cuts the active list at the record and recycles it with every record after it, the records of
// tags nested inside it; when the record is not there, nothing is recycled. Parked records are
// untouched.
void freeLoopStatesFrom(CScriptContext* context, PrintLoopState* record) {
    PrintLoopState** at = &context->activeLoops;
    while (*at != nullptr && *at != record)
        at = &(*at)->next;
    PrintLoopState* tail = *at;
    *at = nullptr;
    while (tail != nullptr) {
        PrintLoopState* next = tail->next;
        recycleLoopState(context, tail);
        tail = next;
    }
}

// Both lists go to the free list; the records stay allocated for reuse.
void releaseAllLoopStates(CScriptContext* context) {
    for (PrintLoopState** list : {&context->activeLoops, &context->parkedLoops}) {
        while (*list != nullptr) {
            PrintLoopState* record = *list;
            *list = record->next;
            recycleLoopState(context, record);
        }
    }
}

// The only place shown here where records are deleted: everything is first moved to the free list,
// then that list is freed.
void deleteAllLoopStates(CScriptContext* context) {
    releaseAllLoopStates(context);
    deleteList(context->freeLoops);
}

// --- kelprint, kelmail ------------------------------------------------------

int execKelPrintOrMail(CScriptContext* context, Instruction* instruction, int printLoop,
                       PrintLoopState* loopState) {
    bool mail = instruction->opcode == OP_MAIL;
    if (mail)
        add_module_log(LOG_LEVEL_ERROR, "MAIL", "A mail definition started");
    PrintLoopState* record = nullptr;
    if (!acquireLoopState(context, mail ? 1 : 0, 0, instruction, record))
        return 0;
    // Declared first so it outlives the scope: the scope's end still
    // touches the query (its in-loop mark) that `held` may own alone.
    CObjectRef held;
    LoopScope scope(context, record, printLoop);
    int owns = 0;
    // A Query attribute that names no query is a failure, not an empty print.
    if (slotOf(instruction, PrintSlot::Query) != nullptr) {
        record->query = queryOf(context, instruction, PrintSlot::Query, held);
        if (record->query == nullptr)
            return 0;
        // A top-level tag always walks its query. A nested tag naming the query its enclosing loop
        // is on prints just that row; naming another query, it walks that one.
        owns = !printLoop || record->query != context->currentRow;
        if (owns)
            scope.own(record->query);
    }
    ObjectLockGuard lock(record->query, false);
    return runPrintLoop(context, instruction, record, owns, mail ? 1 : 0, loopState);
}

int runPrintLoop(CScriptContext* context, Instruction* instruction, PrintLoopState* record,
                 int owns, int isMail, PrintLoopState*) {
    if (!evaluateLoopAttributes(context, instruction, record))
        return 0;
    MailTargetScope target(context, isMail != 0);
    // With a query the row loop handles everything, the mail messages included.
    if (record->query != nullptr)
        return loopOverRows(context, instruction, record, owns, isMail);
    // Without a query kelmail builds a single message for the whole tag.
    if (isMail && !startLoopMail(context, record, instruction))
        return 0;
    if (slotOf(instruction, PrintSlot::File) != nullptr) {
        if (!printFileContents(context, *record))
            return 0;
    } else {
        if (!executeInstructions(context, instruction->body, 1, record))
            return 0;
        Instruction* nested = instruction->elseList;
        // The nested tag runs once, then the rest of the else list.
        if (nested != nullptr && (!runNestedTag(context, nested, record) ||
                                  !executeInstructions(context, nested->next, 1, record)))
            return 0;
    }
    return isMail ? commitLoopMail(context, context->output) : 1;
}

bool isSameGroup(CScriptContext* context, PrintLoopState* record) {
    if (record->groupColumn.length() == 0)
        return false;
    // `value` starts as the column name, which getCurrentRowColumn uses to read that column of the
    // current row; when reading fails the last group value is left as it was.
    vxstring value = record->groupColumn;
    if (!getCurrentRowColumn(context, value))
        return false;
    // Rows A, A, B: the first A is false and stores A, the second A is true, and B is false and
    // stores B.
    if (record->hasLastGroup && std::strcmp(value, record->lastGroupValue) == 0)
        return true;
    record->lastGroupValue = value;
    record->hasLastGroup = true;
    return false;
}

int printGroupDetail(CScriptContext* context, PrintLoopState* record, Instruction* instruction,
                     int& position, RowNode*& cursor, PrintLoopState*) {
    Instruction* nested = instruction->elseList;
    RowList& rows = record->query->rows();
    // Without a group value the nested tag runs once for the current row, and the position handed
    // back is that row.
    if (!record->hasLastGroup) {
        rows.savePosition(position, cursor);
        return runNestedTag(context, nested, record);
    }
    int firstNumber = 0;
    RowNode* first = nullptr;
    rows.savePosition(firstNumber, first);
    // Copied because the isSameGroup call that ends the loop stores the next group's value.
    vxstring groupValue = record->lastGroupValue;
    for (;;) {
        if (!runNestedTag(context, nested, record))
            return 0;
        // Every row of the group advances and counts down Maxrows, so Maxrows limits rows, not
        // groups.
        rows.moveNext();
        countDown(record->maxRows);
        if (!rows.hasCurrentRow() || record->maxRows == 0 || !isSameGroup(context, record))
            break;
    }
    // The position after the group goes back to the caller, and the cursor returns to the group's
    // first row.
    rows.savePosition(position, cursor);
    rows.restorePosition(firstNumber, first);
    // Restoring the current group's value lets the caller's next isSameGroup, on the next group's
    // first row, see a change and run the body; otherwise that group would look unchanged.
    record->lastGroupValue = groupValue;
    return 1;
}

// --- kelprinttable ----------------------------------------------------------

int execKelPrintTable(CScriptContext* context, Instruction* instruction, int printLoop,
                      PrintLoopState*) {
    PrintLoopState* record = nullptr;
    if (!acquireLoopState(context, 0, 1, instruction, record))
        return 0;
    // Declared first so it outlives the scope: the scope's end still
    // touches the query (its in-loop mark) that `held` may own alone.
    CObjectRef held;
    LoopScope scope(context, record, printLoop);
    // Sources in order: Query, then File; with neither, an Array attribute or nothing.
    if (slotOf(instruction, PrintTableSlot::Query) != nullptr) {
        record->query = queryOf(context, instruction, PrintTableSlot::Query, held);
        if (record->query == nullptr)
            return 0;
        // Same ownership rule as kelprint; printTable rewinds and walks every row either way.
        if (!printLoop || record->query != context->currentRow)
            scope.own(record->query);
    } else if (slotOf(instruction, PrintTableSlot::File) != nullptr) {
        using exec_slots::slotText;
        if (!slotText(context, instruction, PrintTableSlot::File, record->file) ||
            !slotText(context, instruction, PrintTableSlot::Password, record->password) ||
            !slotText(context, instruction, PrintTableSlot::Delimiter, record->delimiter) ||
            !loadDelimitedFileQuery(context, instruction->body, record, held))
            return 0;
        // The query read from the file exists only in `held`, and this tag always walks it.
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
    // format 3 writes an HTML table, 2 preformatted text.
    record->format = htmlTable != 0 ? 3 : 2;
    // Widthstyle "pixel" is matched case-insensitively; any other value leaves pixel widths off.
    record->pixelWidths = strcasecmp(widthStyle, "pixel") == 0 ? 1 : 0;
    const Instruction* columns = instruction->body;
    if (record->query == nullptr) {
        // A table with no query and no Array name writes nothing and succeeds.
        if (record->arrayName.length() == 0)
            return 1;
        return printArrayTable(context, columns, record);
    }
    RowList& rows = record->query->rows();
    rows.moveFirst();
    // Skips Startrow - 1 rows on a local copy, leaving record->startRow as evaluated.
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
    // Rewinds so later users of the query start at its first row.
    rows.moveFirst();
    return 1;
}

// Array elements fill the columns row by row: three columns and seven elements give rows of 3, 3
// and 1 cells.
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
    // A value holding no array writes only the table's start, header and end.
    while (elements != nullptr && next < elements->size()) {
        vxstring row;
        if (record->format == 3)
            row += "<TR>";
        int filled = 0;
        for (const Instruction* column = columns; column != nullptr && next < elements->size();
             column = column->next) {
            // Only kelprinttablecol instructions take a cell; others in the body are skipped.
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

// The name is parsed to a variable chain and the whole array evaluated; the chain is freed on both
// outcomes. `count` is the element count, 0 when the value holds no array.
int getArrayForTable(CScriptContext* context, const char* arrayName, int& count,
                     CScriptValue& array) {
    count = 0;
    ExprNode* chain = nullptr;
    if (!parseVariableName(context, arrayName, chain))
        return 0;
    int found = evaluateWholeArray(context, chain, array);
    freeExprChain(chain);
    if (!found)
        return 0;
    count = array.array() != nullptr ? static_cast<int>(array.array()->size()) : 0;
    return 1;
}

namespace {

// Closes the opened file on every return of loadDelimitedFileQuery.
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
        // Only an empty field at the end of the file stops reading, so a last line without a line
        // feed still becomes a row, and a blank line in the middle makes a row.
        if (readDelimitedField(file, field, delimiter) == 3 && field.length() == 0)
            return 1;
        RowNode* row = addRecordsetRow(query);
        if (row == nullptr || !setRowCell(row, 1, field))
            return 0;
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
    // An empty delimiter fails here without raising an error.
    if (record->delimiter.length() == 0)
        return 0;
    int count = countColumns(columns);
    // `held` owns the query from here, so any later failure destroys it.
    CZarvRecordset* query = newRecordset(&context->localScope, "", count);
    if (query == nullptr)
        return 0;
    held = query;
    for (int column = 1; column <= count; ++column) {
        // Columns are named C1 ... Cn in column order.
        char name[24];
        std::snprintf(name, sizeof name, "C%d", column);
        setRecordsetColumnName(query, column, name);
    }
    // The file name stays an error field while the file is resolved and read, and is removed only
    // on success.
    setErrorFieldText(context, PN::FILENAME, record->file, 0);
    vxstring physical;
    if (!resolveFilePath(context, record->file, physical, "r",
                         exec_slots::passwordOrNull(record->password), context->output))
        return 0;
    PrintFileCloser file{openFile(physical, "r")};
    if (file.file == nullptr) {
        raiseScriptError(context, "10260", context->output, nullptr, 0);
        return 0;
    }
    // Without columns no row is read and the query stays empty.
    if (count > 0 && !readDelimitedRows(file.file, query, count, record->delimiter))
        return 0;
    query->rows().moveFirst();
    removeErrorField(context, PN::FILENAME);
    return 1;
}

// A delimiter of several characters is matched one character at a time, holding back the
// characters matched so far. With "::" and "a:b::c", the ":" after "a" is held, "b" fails the
// match and both go to the field, and the next "::" ends the field as "a:b".
int readDelimitedField(FILE* file, vxstring& field, const char* delimiter) {
    size_t length = std::strlen(delimiter);
    size_t matched = 0;  // delimiter characters met so far
    for (;;) {
        int c = std::fgetc(file);
        if (c == '\r')
            continue;
        // A line or file end flushes held-back delimiter characters into the field.
        if (c == EOF || c == '\n') {
            field.append(delimiter, static_cast<int>(matched));
            return c == EOF ? 3 : 2;
        }
        // With an empty delimiter every character joins the field and only line or file ends end
        // it.
        if (length > 0 && static_cast<char>(c) == delimiter[matched]) {
            if (++matched == length)
                return 1;
            continue;
        }
        // A partial match that fails belongs to the field.
        field.append(delimiter, static_cast<int>(matched));
        matched = 0;
        // The character that broke a partial match may start a new one.
        if (length > 0 && static_cast<char>(c) == delimiter[0]) {
            if (++matched == length)
                return 1;
            continue;
        }
        char byte = static_cast<char>(c);
        field.append(&byte, 1);
    }
}
