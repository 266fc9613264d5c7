/*
 * Runs kelprint and kelmail instructions and manages the PrintLoopState records that mail bodies
 * write into. A record sits on one of three singly linked lists on the context: activeLoops while
 * its tag runs, parkedLoops after a nested tag ends, and freeLoops for reuse. acquireLoopState
 * takes a parked record of the same instruction first, then a free one, and only then allocates.
 * Query and file forms are refused. A kelmail runs its body once between setting the mail target
 * and committing the mail.
 */
#include "server/runtime/print_exec.h"

#include <new>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes.h"
#include "server/core/cgi_class.h"
#include "server/core/log.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/mail_compose.h"
#include "server/runtime/print_loop.h"
#include "server/runtime/script_context.h"

namespace {

bool slotFilled(const Instruction* instruction, int slot) {
    return instruction->slots != nullptr && slot < instruction->slotCount &&
           instruction->slots[slot] != nullptr;
}

// Removes the record from a list; true when it was there.
bool unlink(PrintLoopState*& list, PrintLoopState* record) {
    // Walking with a pointer to the link lets removing the head use the same code as any other
    // position.
    for (PrintLoopState** at = &list; *at != nullptr; at = &(*at)->next) {
        if (*at == record) {
            *at = record->next;
            record->next = nullptr;
            return true;
        }
    }
    return false;
}

void append(PrintLoopState*& list, PrintLoopState* record) {
    PrintLoopState** at = &list;
    while (*at != nullptr)
        at = &(*at)->next;
    record->next = nullptr;
    *at = record;
}

void recycleLoopState(CScriptContext* context, PrintLoopState* record) {
    // The builder is released and the password cleared before the record heads the free list, so a
    // reused record starts clean.
    forgetLoopMail(context->output, record->mailBuilder.get());
    record->mailBuilder.reset();
    record->password.clear();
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

// The kelmail record while its tag runs: the context's mail target is set,
// and however the tag ends the target comes back and the record is disposed
// of (parked for a nested tag, else freed).
class MailLoopScope {
public:
    MailLoopScope(CScriptContext* context, PrintLoopState* record, int nested)
        : context_(context), record_(record), nested_(nested), target_(context->mailTarget) {
        context->mailTarget = 1;
    }
    ~MailLoopScope() {
        context_->mailTarget = target_;
        forgetLoopMail(context_->output, record_->mailBuilder.get());
        // A nested tag (printLoop nonzero) parks its record for the same instruction. During error
        // handling only this record and those after it are recycled. Otherwise every active and
        // parked record is recycled, while the free list is kept.
        if (nested_)
            parkLoopState(context_, record_);
        else if (context_->inErrorHandling)
            freeLoopStatesFrom(context_, record_);
        else
            releaseAllLoopStates(context_);
    }
    MailLoopScope(const MailLoopScope&) = delete;
    MailLoopScope& operator=(const MailLoopScope&) = delete;

private:
    CScriptContext* context_;
    PrintLoopState* record_;
    int nested_;
    int target_;
};

// kelmail without a query: one message from the tag's attributes, the body
// run once into it (a nested kelprint or kelmail in the else list runs as a
// nested tag, then the rest), committed at the end.
int runMailOnce(CScriptContext* context, Instruction* instruction, PrintLoopState* record) {
    if (!startLoopMail(context, record, instruction))
        return 0;
    if (!executeInstructions(context, instruction->body, 1, record))
        return 0;
    // The first else-list instruction runs alone, with its next link cut for the call. The link is
    // restored before the result is checked, and then the rest runs.
    Instruction* nested = instruction->elseList;
    if (nested != nullptr) {
        Instruction* rest = nested->next;
        nested->next = nullptr;
        int result = executeInstructions(context, nested, 1, record);
        nested->next = rest;
        if (!result || !executeInstructions(context, rest, 1, record))
            return 0;
    }
    return commitLoopMail(context, context->output);
}

}  // namespace

int acquireLoopState(CScriptContext* context, int isMail, int table, const Instruction* instruction,
                     PrintLoopState*& record) {
    record = nullptr;
    // A parked record of this same instruction is reclaimed first, so a nested mail tag that runs
    // again reuses its record.
    for (PrintLoopState* parked = context->parkedLoops; parked != nullptr; parked = parked->next) {
        if (parked->instruction == instruction) {
            record = parked;
            break;
        }
    }
    if (record != nullptr) {
        unlink(context->parkedLoops, record);
    } else if (context->freeLoops != nullptr) {
        record = context->freeLoops;
        context->freeLoops = record->next;
    } else {
        record = new (std::nothrow) PrintLoopState;
        if (record == nullptr)
            return 0;
    }
    record->instruction = instruction;
    record->loopKind = table ? 2 : 1;
    record->table = static_cast<unsigned char>(table ? 1 : 0);
    record->password.clear();
    record->mailBuilder.reset();
    if (isMail) {
        record->mailBuilder.reset(new (std::nothrow) MailBuilder);
        if (!record->mailBuilder) {
            // If no builder can be allocated, the record goes straight to the free list and is
            // never linked as active.
            recycleLoopState(context, record);
            return 0;
        }
    }
    // Records are appended at the tail, so freeLoopStatesFrom can cut from a record to the end and
    // catch everything acquired after it.
    append(context->activeLoops, record);
    return 1;
}

void parkLoopState(CScriptContext* context, PrintLoopState* record) {
    // A record that is not on the active list is left where it is.
    if (unlink(context->activeLoops, record))
        append(context->parkedLoops, record);
}

void freeLoopStatesFrom(CScriptContext* context, PrintLoopState* record) {
    PrintLoopState** at = &context->activeLoops;
    // If the record is not active, the walk reaches the end and nothing is freed.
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
    for (PrintLoopState** list : {&context->activeLoops, &context->parkedLoops}) {
        while (*list != nullptr) {
            PrintLoopState* record = *list;
            *list = record->next;
            recycleLoopState(context, record);
        }
    }
}

void deleteAllLoopStates(CScriptContext* context) {
    // Every record is first recycled onto the free list, and then the whole free list is deleted.
    releaseAllLoopStates(context);
    deleteList(context->freeLoops);
}

int execKelPrintOrMail(CScriptContext* context, Instruction* instruction, int printLoop,
                       PrintLoopState* loopState) {
    bool mail = instruction->opcode == OP_MAIL;
    // A query or file form is logged and fails with 0 before anything runs.
    if (slotFilled(instruction, PrintSlot::Query) || slotFilled(instruction, PrintSlot::File)) {
        add_module_log(LOG_LEVEL_ERROR, nullptr,
                       "Error: KelPrint or KelMail with a query or a file is not available");
        return 0;
    }
    if (!mail) {
        // kelprint runs its body and then its else list inline, passing on the caller's loop
        // state.
        if (!executeInstructions(context, instruction->body, printLoop, loopState))
            return 0;
        return executeInstructions(context, instruction->elseList, printLoop, loopState);
    }
    add_module_log(LOG_LEVEL_ERROR, "MAIL", "A mail definition started");
    PrintLoopState* record = nullptr;
    if (!acquireLoopState(context, 1, 0, instruction, record))
        return 0;
    // The scope is built after the record is acquired, so its destructor restores the target and
    // disposes of the record on every return of runMailOnce.
    MailLoopScope scope(context, record, printLoop);
    return runMailOnce(context, instruction, record);
}
