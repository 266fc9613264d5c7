/*
 * Manages the PrintLoopState records of a run context on three singly linked lists: active, parked
 * and free, each chained through `next`. acquireLoopState reuses the parked record of the same
 * instruction, else pops a free one, else allocates one; it resets the settings and appends the
 * record to the active list. parkLoopState moves a record from active to parked.
 * freeLoopStatesFrom, releaseAllLoopStates and recycleLoopState return records to the free list
 * after dropping their mail builder and texts. deleteAllLoopStates is the only place records are
 * deleted, after everything has first been moved to the free list.
 */
#include "server/runtime/print_loop.h"

#include <new>

#include "server/runtime/mail_compose.h"
#include "server/runtime/script_context.h"

namespace {

// Removes the record from a list; true when it was there.
bool unlinkLoop(PrintLoopState*& list, PrintLoopState* record) {
    // Walking a pointer to the link rather than to the record lets the head be removed the same
    // way as any later record.
    for (PrintLoopState** at = &list; *at != nullptr; at = &(*at)->next) {
        if (*at == record) {
            *at = record->next;
            record->next = nullptr;
            return true;
        }
    }
    return false;
}

// Appending at the tail keeps the active list in start order. Clearing `next` stops a record from
// dragging its old followers onto the new list.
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

// The builder is handed to forgetLoopMail before reset destroys it. The record is pushed on the
// head of the free list, so the most recently freed record is reused first. Unlike
// clearLoopStateTexts, this also drops the group value.
void recycleLoopState(CScriptContext* context, PrintLoopState* record) {
    forgetLoopMail(context->output, record->mailBuilder.get());
    record->mailBuilder.reset();
    clearLoopStateTexts(record);
    record->hasLastGroup = false;
    record->lastGroupValue.clear();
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

}  // namespace

// Lookup is by instruction pointer, so each nested tag finds its own parked record. Texts are
// cleared, but hasLastGroup and lastGroupValue are kept, so grouping continues across executions.
// A free record already had these cleared in recycleLoopState. Every path that returns 1 resets
// all settings below.
int acquireLoopState(CScriptContext* context, int isMail, int table, const Instruction* instruction,
                     PrintLoopState*& record) {
    record = nullptr;
    for (PrintLoopState* parked = context->parkedLoops; parked != nullptr; parked = parked->next) {
        if (parked->instruction == instruction) {
            record = parked;
            break;
        }
    }
    if (record != nullptr) {
        unlinkLoop(context->parkedLoops, record);
        clearLoopStateTexts(record);
    } else if (context->freeLoops != nullptr) {
        record = context->freeLoops;
        context->freeLoops = record->next;
    } else {
        record = new (std::nothrow) PrintLoopState;
        if (record == nullptr)
            return 0;
    }
    record->instruction = instruction;
    record->binary = 0;
    record->query = nullptr;
    record->maxRows = -1;
    record->startRow = 1;
    // Any nonzero `table` is stored as 1.
    record->table = static_cast<unsigned char>(table ? 1 : 0);
    record->colSpacing = 2;
    record->headerLines = 2;
    record->format = 2;
    record->loopKind = table ? 2 : 1;
    record->colHeaders = 0;
    record->border = 0;
    record->pixelWidths = 0;
    record->colPadding = -1;
    record->tableWidth = -1;
    record->mailBuilder.reset();
    if (isMail) {
        record->mailBuilder.reset(newOutgoingMail());
        if (!record->mailBuilder) {
            // At this point the record is on no list, so recycling it only puts it on the free
            // list. Returning 0 leaves `record` still pointing at it.
            recycleLoopState(context, record);
            return 0;
        }
    }
    append(context->activeLoops, record);
    return 1;
}

// A record that is not on the active list is left where it is.
void parkLoopState(CScriptContext* context, PrintLoopState* record) {
    if (unlinkLoop(context->activeLoops, record))
        append(context->parkedLoops, record);
}

// Example: active A, B, C; freeing from B leaves A active and recycles B, then C. A record that is
// not found leaves `at` at the final null, so nothing is freed.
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

void releaseAllLoopStates(CScriptContext* context) {
    // Each record is unlinked before it is recycled, because recycling overwrites `next` to push
    // the record onto the free list.
    for (PrintLoopState** list : {&context->activeLoops, &context->parkedLoops}) {
        while (*list != nullptr) {
            PrintLoopState* record = *list;
            *list = record->next;
            recycleLoopState(context, record);
        }
    }
}

// Active and parked records are first moved to the free list, so deleting that one list deletes
// every record.
void deleteAllLoopStates(CScriptContext* context) {
    releaseAllLoopStates(context);
    deleteList(context->freeLoops);
}
