/*
 * Runs the kelprint and kelmail tags. execKelPrintOrMail gets a PrintLoopState record, resolves
 * the Query attribute and claims its rows. runPrintLoop then evaluates the other attributes and
 * takes one path: loopOverRows over the query, printFileContents for a File, or the body once.
 * With Group, isSameGroup compares each row with the record's last group value, and
 * printGroupDetail sends a group's rows through the nested tag, leaving the cursor on the group's
 * first row for the rest of the else list. LoopScope and MailTargetScope put back the context's
 * current row, the in-loop mark and the mail target however the tag ends.
 */
#include "server/executors/print_exec.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "server/builtins/array_builtins.h"
#include "server/compiler/expr_chain.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/print.h"
#include "server/core/cgi_class.h"
#include "server/core/base/file_utils.h"
#include "server/core/base/log.h"
#include "server/core/base/script_value.h"
#include "server/core/base/string_helpers.h"
#include "server/runtime/query_output.h"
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

// Keeps the context's current row as it was at entry, so the destructor can put it back even when
// own never runs.
LoopScope::LoopScope(CScriptContext* context, PrintLoopState* record, int nested)
    : context_(context), record_(record), nested_(nested), savedRow_(context->currentRow) {}

LoopScope::~LoopScope() {
    // Only a query passed to own has a saved mark; a tag printing the enclosing loop's row leaves
    // that mark alone.
    if (marked_ != nullptr)
        marked_->rows().inLoop = savedMark_;
    context_->currentRow = savedRow_;
    forgetLoopMail(context_->output, record_->mailBuilder.get());
    // A nested tag parks its record, a top-level tag ending during error handling frees the states
    // from this record on, and any other top-level tag releases every loop state of the context.
    if (nested_)
        parkLoopState(context_, record_);
    else if (context_->inErrorHandling)
        freeLoopStatesFrom(context_, record_);
    else
        releaseAllLoopStates(context_);
}

void LoopScope::own(CZarvRecordset* query) {
    context_->currentRow = query;
    marked_ = query;
    // The previous mark is kept rather than cleared, so a query already marked by an outer loop
    // stays marked after this tag ends.
    savedMark_ = query->rows().inLoop;
    query->rows().inLoop = 1;
}

CZarvRecordset* queryOf(CScriptContext* context, Instruction* instruction, int slot,
                        CObjectRef& held) {
    // `held` keeps the query object alive for the caller; the pointer returned is borrowed from
    // it.
    if (!getQueryForPrint(context, slotOf(instruction, slot), held))
        return nullptr;
    CZarvRecordset* query = asRecordset(held.get());
    // An object that is no recordset, or a recordset of another kind, gives null just as a failed
    // lookup does.
    return query != nullptr && isRecordsetKind(query->kind()) ? query : nullptr;
}

void countDown(int& budget) {
    // Example: maxRows defaults to -1, so the loops' test maxRows != 0 never stops them; Maxrows 2
    // goes 2, 1, 0 and ends the walk after the second row.
    if (budget > 0)
        --budget;
}

namespace {

// The context's mail target while a kelmail body runs; restored on every exit.
class MailTargetScope {
public:
    MailTargetScope(CScriptContext* context, bool mail)
        : context_(context), saved_(context->mailTarget) {
        // A non-mail tag leaves the target as it found it, so an outer kelmail's target stays in
        // force.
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

// Commits the kelmail's message as the tag itself: an error of the commit
// names kelmail and its line, not the last statement its body ran.
int commitTagMail(CScriptContext* context, Instruction* instruction) {
    context->currentInstruction = instruction;
    return commitLoopMail(context, context->output);
}

// The nested tag of a grouped print (the first instruction of the else
// list) on its own, as the interpreter would run it.
int runNestedTag(CScriptContext* context, Instruction* nested, PrintLoopState* record) {
    context->currentInstruction = nested;
    // printLoop 1 with this record tells the nested tag it runs inside this loop, so naming the
    // same query prints the current row instead of walking it again (see owns in
    // execKelPrintOrMail).
    int result = execKelPrintOrMail(context, nested, 1, record);
    if (!result)
        traceFailedInstruction(context, nested);
    return result;
}

int evaluateLoopAttributes(CScriptContext* context, Instruction* instruction,
                           PrintLoopState* record) {
    using exec_slots::slotInt;
    using exec_slots::slotText;
    // Defaults: Maxrows -1 (no limit), Startrow 1 (the first row), Group empty (no grouping).
    if (!slotInt(context, instruction, PrintSlot::Maxrows, -1, record->maxRows) ||
        !slotInt(context, instruction, PrintSlot::Startrow, 1, record->startRow) ||
        !slotText(context, instruction, PrintSlot::Group, record->groupColumn))
        return 0;
    // The column name is uppercased once, before isSameGroup uses it to read the current row.
    record->groupColumn.toUpperCase();
    // The file attributes are read only when there is no query and a File slot exists.
    if (record->query != nullptr || slotOf(instruction, PrintSlot::File) == nullptr)
        return 1;
    int binary = 0;
    if (!slotText(context, instruction, PrintSlot::File, record->file) ||
        !slotText(context, instruction, PrintSlot::Password, record->password) ||
        !slotText(context, instruction, PrintSlot::Preformat, record->preformat) ||
        !slotText(context, instruction, PrintSlot::Htmlformat, record->htmlFormat) ||
        !slotInt(context, instruction, PrintSlot::Binaryfile, 0, binary))
        return 0;
    // Any nonzero Binaryfile becomes 1.
    record->binary = static_cast<unsigned char>(binary != 0);
    return 1;
}

// The rows of the record's query: the body once per group (every row
// without Group), the nested tag per row of the group, one message per
// group for kelmail.
int loopOverRows(CScriptContext* context, Instruction* instruction, PrintLoopState* record,
                 int owns, int isMail) {
    RowList& rows = record->query->rows();
    if (owns) {
        rows.moveFirst();
        // Startrow counts from 1: Startrow 3 moves past two rows, and the record's startRow is
        // used up on the way, ending at 1 unless the rows run out first.
        for (; record->startRow > 1 && rows.hasCurrentRow(); --record->startRow)
            rows.moveNext();
    }
    Instruction* nested = instruction->elseList;
    bool messageOpen = false;
    while (rows.hasCurrentRow() && record->maxRows != 0) {
        // Without Group `same` is always false, so the body runs and, for kelmail, a new message
        // starts on every row.
        bool same = isSameGroup(context, record);
        if (isMail && !same) {
            // The previous group's message is committed before the next one starts, so at most one
            // is open at a time.
            if (messageOpen && !commitTagMail(context, instruction))
                return 0;
            messageOpen = false;
            if (!startLoopMail(context, record, instruction))
                return 0;
            messageOpen = true;
        }
        if (!same && !executeInstructions(context, instruction->body, 1, record))
            return 0;
        if (nested != nullptr) {
            int position = 0;
            RowNode* cursor = nullptr;
            // Rows A, A, B grouped: on the first A this runs the nested tag for both A rows, sets
            // position to B and leaves the cursor on the first A; the rest of the else list runs
            // there, then the cursor jumps to B, whose isSameGroup call sees a change and starts
            // the next group.
            if (!printGroupDetail(context, record, instruction, position, cursor, record))
                return 0;
            if (!same && !executeInstructions(context, nested->next, 1, record))
                return 0;
            // printGroupDetail has already moved past and counted off the group's rows, so
            // moveNext and countDown are skipped here.
            if (record->hasLastGroup) {
                rows.restorePosition(position, cursor);
                continue;
            }
        }
        // A tag printing an enclosing loop's current row handles that one row only.
        if (!owns)
            break;
        rows.moveNext();
        countDown(record->maxRows);
    }
    if (messageOpen && !commitTagMail(context, instruction))
        return 0;
    if (owns)
        rows.moveFirst();
    return 1;
}

}  // namespace

// --- kelprint, kelmail ------------------------------------------------------

int execKelPrintOrMail(CScriptContext* context, Instruction* instruction, int printLoop,
                       PrintLoopState* loopState) {
    bool mail = instruction->opcode == OP_MAIL;
    if (mail)
        add_module_log(LOG_LEVEL_ERROR, "MAIL", "A mail definition started");
    PrintLoopState* record = nullptr;
    // The second argument is 1 for kelmail; LoopScope parks or frees the record acquired here.
    if (!acquireLoopState(context, mail ? 1 : 0, 0, instruction, record))
        return 0;
    // Declared first so it outlives the scope: the scope's end still
    // touches the query (its in-loop mark) that `held` may own alone.
    CObjectRef held;
    // Outlives the scope too: the in-loop mark goes back before another
    // request's loop may start.
    QueryLoopGuard looping;
    LoopScope scope(context, record, printLoop);
    int owns = 0;
    if (slotOf(instruction, PrintSlot::Query) != nullptr) {
        record->query = queryOf(context, instruction, PrintSlot::Query, held);
        if (record->query == nullptr)
            return 0;
        // When another loop holds this query's rows, the tag fails with SHARED_LOOP_WAIT rather
        // than walk them.
        if (!looping.hold(record->query)) {
            raiseScriptError(context, ErrorCode::SHARED_LOOP_WAIT, context->output, nullptr, 0);
            return 0;
        }
        // Example: a kelprint nested in a kelprint over query Q that names Q again gets owns 0 and
        // prints Q's current row; naming another query, or running at top level, it walks the rows
        // itself.
        owns = !printLoop || record->query != context->currentRow;
        if (owns)
            scope.own(record->query);
    }
    ObjectLockGuard lock(record->query, false);
    return runPrintLoop(context, instruction, record, owns, mail ? 1 : 0, loopState);
}

int runPrintLoop(CScriptContext* context, Instruction* instruction, PrintLoopState* record,
                 int owns, int isMail, PrintLoopState*) {
    // Attributes are evaluated before the mail target switches, so they run under the outer
    // target.
    if (!evaluateLoopAttributes(context, instruction, record))
        return 0;
    MailTargetScope target(context, isMail != 0);
    if (record->query != nullptr)
        return loopOverRows(context, instruction, record, owns, isMail);
    // Without a query, kelmail writes one message for the whole tag.
    if (isMail && !startLoopMail(context, record, instruction))
        return 0;
    if (slotOf(instruction, PrintSlot::File) != nullptr) {
        if (!printFileContents(context, *record))
            return 0;
    } else {
        if (!executeInstructions(context, instruction->body, 1, record))
            return 0;
        Instruction* nested = instruction->elseList;
        // The body, the nested tag and the rest of the else list each run once here.
        if (nested != nullptr && (!runNestedTag(context, nested, record) ||
                                  !executeInstructions(context, nested->next, 1, record)))
            return 0;
    }
    return isMail ? commitTagMail(context, instruction) : 1;
}

bool isSameGroup(CScriptContext* context, PrintLoopState* record) {
    if (record->groupColumn.length() == 0)
        return false;
    vxstring value = record->groupColumn;
    // `value` holds the column name on entry and the column's text on return; a column that cannot
    // be read counts as a new group and leaves the stored value as it was.
    if (!getCurrentRowColumn(context, value))
        return false;
    if (record->hasLastGroup && std::strcmp(value, record->lastGroupValue) == 0)
        return true;
    // A new value replaces the last one, so only neighbouring rows are compared: A, B, A gives
    // three groups.
    record->lastGroupValue = value;
    record->hasLastGroup = true;
    return false;
}

int printGroupDetail(CScriptContext* context, PrintLoopState* record, Instruction* instruction,
                     int& position, RowNode*& cursor, PrintLoopState*) {
    Instruction* nested = instruction->elseList;
    RowList& rows = record->query->rows();
    // Before any group value is stored, the nested tag runs for the current row alone and position
    // marks that row.
    if (!record->hasLastGroup) {
        rows.savePosition(position, cursor);
        return runNestedTag(context, nested, record);
    }
    int firstNumber = 0;
    RowNode* first = nullptr;
    rows.savePosition(firstNumber, first);
    // The isSameGroup call that ends the walk stores the next group's value; this copy puts the
    // current group's value back so the caller's next check sees the change.
    vxstring groupValue = record->lastGroupValue;
    for (;;) {
        if (!runNestedTag(context, nested, record))
            return 0;
        rows.moveNext();
        countDown(record->maxRows);
        // maxRows counts every detail row, so Maxrows can end a group partway.
        if (!rows.hasCurrentRow() || record->maxRows == 0 || !isSameGroup(context, record))
            break;
    }
    rows.savePosition(position, cursor);
    rows.restorePosition(firstNumber, first);
    record->lastGroupValue = groupValue;
    return 1;
}
