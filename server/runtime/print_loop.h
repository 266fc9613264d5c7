// The record each running kelprint or kelmail keeps in the run context, and
// the context's three lists of them: active (tags now running, in start
// order), parked (nested tags between two executions inside a loop) and
// free (records for reuse).
#pragma once

#include <memory>

#include "server/net/mail_builder.h"

class CScriptContext;
struct Instruction;

struct PrintLoopState {
    const Instruction* instruction = nullptr;  // identifies a nested tag's record
    int loopKind = 1;                          // 1 print or mail, 2 table
    unsigned char table = 0;
    vxstring password;                         // File Password of the tag
    std::unique_ptr<MailBuilder> mailBuilder;  // kelmail's message
    PrintLoopState* next = nullptr;
};

// The record of this instruction: its parked one, else a free one, else a
// new one, reset and appended to the active list. A kelmail record gets a
// new builder. 0 when none can be made.
int acquireLoopState(CScriptContext* context, int isMail, int table, const Instruction* instruction,
                     PrintLoopState*& record);
// A nested tag's record waits on the parked list for its next execution.
void parkLoopState(CScriptContext* context, PrintLoopState* record);
// The record and every active one after it go to the free list.
void freeLoopStatesFrom(CScriptContext* context, PrintLoopState* record);
// Every active and parked record goes to the free list.
void releaseAllLoopStates(CScriptContext* context);
// Deletes the records of all three lists (the context ends).
void deleteAllLoopStates(CScriptContext* context);
