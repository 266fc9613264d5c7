// The query output loops: kelprint (4) and kelmail (12) run their body once,
// once per row of a query or once per group of rows, writing to the page
// or, for kelmail, into one message per group (or row). Each running tag
// keeps a PrintLoopState record (print_loop.h); kelprinttable
// (print_table_exec.h) keeps one the same way.
#pragma once

class CObjectRef;
class CScriptContext;
class CZarvRecordset;
struct Instruction;
struct PrintLoopState;
struct RowNode;

int execKelPrintOrMail(CScriptContext* context, Instruction* instruction, int printLoop,
                       PrintLoopState* loopState);

// The loop of one kelprint or kelmail over its record's query (or its file,
// or its body once). `owns` is set when the tag walks the query itself
// rather than printing the current row of an enclosing loop. 1 or 0.
int runPrintLoop(CScriptContext* context, Instruction* instruction, PrintLoopState* record,
                 int owns, int isMail, PrintLoopState* loopState);
// True when the group column of the current row holds the last group
// value; otherwise that value becomes the last one. False without Group.
bool isSameGroup(CScriptContext* context, PrintLoopState* record);
// Runs the nested tag (the first of the else list) over the rows of the
// current group; hands back the position after the group and leaves the
// cursor on the group's first row. 1 or 0.
int printGroupDetail(CScriptContext* context, PrintLoopState* record, Instruction* instruction,
                     int& position, RowNode*& cursor, PrintLoopState* loopState);

// A running print, mail or table tag: however it ends (an exception
// included) the context's current query and the query's in-loop mark come
// back, a kelmail builder stops being current, and the record is parked
// (a nested tag) or freed.
class LoopScope {
public:
    LoopScope(CScriptContext* context, PrintLoopState* record, int nested);
    ~LoopScope();
    // The tag walks this query: it becomes the current one, with its rows
    // marked as being looped over.
    void own(CZarvRecordset* query);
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

// The query an attribute names, run when it has not run; null when it
// names none.
CZarvRecordset* queryOf(CScriptContext* context, Instruction* instruction, int slot,
                        CObjectRef& held);
// Counts one row off a row budget; a budget of 0 or below (none left, or
// no limit) stays.
void countDown(int& budget);
