// The record each running kelprint, kelmail or kelprinttable keeps in the
// run context, and the context's three lists of them: active (tags now
// running, in start order), parked (nested tags between two executions
// inside a loop) and free (records for reuse).
//
// The executors of KelDbProcedure and KelCsvTextToQuery hand their bodies a
// parent object through the same argument; every such parent starts with a
// ParentRecord, whose tag says what it is before anyone casts it.
#pragma once

#include <memory>

#include "common/vxstring.h"
#include "server/runtime/outgoing_mail.h"

class CScriptContext;
class CZarvRecordset;
struct Instruction;
struct PrintLoopState;

// What the fourth executor argument points at.
enum ParentTag : int {
    PARENT_PRINT_LOOP = 1,
    PARENT_SOAP_MESSAGE = 11,  // the SoapMessage of a running kelSoapCall or kelSoapResponse
    PARENT_PROCEDURE_CALL = 12,
    PARENT_CSV_READER = 13,
};

// The first part of every parent record: no virtual functions, so the tag
// sits at the start of each record whatever its type.
struct ParentRecord {
    explicit ParentRecord(int tag) : parentTag(tag) {}
    int parentTag;
};

// The parent through the executors' argument type and back. Executors never
// touch a print-loop record they did not make themselves; the others read
// the tag first.
inline ParentRecord* parentRecordOf(PrintLoopState* argument) {
    return reinterpret_cast<ParentRecord*>(argument);
}
inline PrintLoopState* asLoopArgument(ParentRecord* parent) {
    return reinterpret_cast<PrintLoopState*>(parent);
}
// The parent as a record of that tag, or null when it is something else.
template <class Record>
Record* parentAs(PrintLoopState* argument, int tag) {
    ParentRecord* parent = parentRecordOf(argument);
    return parent != nullptr && parent->parentTag == tag ? static_cast<Record*>(parent) : nullptr;
}

struct PrintLoopState : ParentRecord {
    PrintLoopState() : ParentRecord(PARENT_PRINT_LOOP) {}

    const Instruction* instruction = nullptr;  // identifies a nested tag's record
    vxstring groupColumn;                      // Group, upper-cased; empty: none
    bool hasLastGroup = false;
    vxstring lastGroupValue;          // the group column in the last group seen
    vxstring file;                    // File
    vxstring password;                // File Password of the tag
    vxstring preformat;               // Preformat ("ON" switches it on)
    vxstring htmlFormat;              // Htmlformat ("ON" switches it on)
    unsigned char binary = 0;         // Binaryfile
    vxstring arrayName;               // kelprinttable's Array
    CZarvRecordset* query = nullptr;  // the query being printed (not owned)
    int maxRows = -1;                 // remaining row budget; 0 stops the loop
    int startRow = 1;
    unsigned char table = 0;
    int colSpacing = 2;
    int headerLines = 2;
    int format = 2;    // 3 HTML table, 2 preformatted text
    int loopKind = 1;  // 1 print or mail, 2 table
    int colHeaders = 0;
    int border = 0;
    int pixelWidths = 0;
    int colPadding = -1;
    int tableWidth = -1;
    vxstring delimiter;                         // field delimiter of a text file
    std::unique_ptr<OutgoingMail> mailBuilder;  // kelmail's message
    PrintLoopState* next = nullptr;
};

// The record of this instruction: its parked one (keeping its last group
// value), else a free one, else a new one, reset and appended to the active
// list. A kelmail record gets a new builder. 0 when none can be made.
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
