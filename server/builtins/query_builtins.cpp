/*
 * Implements the script built-ins that build and edit program-built query objects and move the
 * cursor of any query object. Each built-in first trims its argument count with
 * writtenArgumentCount and returns 0 when too few remain, then finds its query through
 * queryArgument or getProgramQuery. Built-ins that edit rows or columns take a QueryChangeGuard
 * before touching the rows, and raise 12152 through changeWaitedTooLong when that wait gives up.
 * moveCursor skips the guard when the calling thread's own loop holds the query and takes the
 * query's object lock instead. QueryNew creates the variable and names its columns under an
 * ObjectLockGuard; results are stored as doubles.
 */
#include "server/builtins/query_builtins.h"

#include <cstring>

#include "server/builtins/builtin_args.h"
#include "server/builtins/builtin_call.h"
#include "server/compiler/expr_chain.h"
#include "server/compiler/expr_node.h"
#include "server/core/base/object_ref.h"
#include "server/core/base/script_value.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/query_run.h"
#include "server/runtime/variables.h"

namespace {

// Only these four characters separate column names in a QueryNew list; any other whitespace, such
// as a form feed, stays part of a name.
bool isColumnBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The query object (any kind) the first argument holds; null when none.
CZarvRecordset* queryArgument(CScriptContext* context, ExprNode* expression, CObjectRef& object) {
    if (!getObjectFromVariable(context, expression, object))
        return nullptr;
    return asRecordset(object.get());
}

// The first argument of QueryNew names the variable to create: a bare
// variable operand ("q", "shared.q") is taken as that name, as a Name
// attribute is, and never evaluated (the variable need not exist yet).
class VariableReference {
public:
    // A lone variable operand is copied and the copy is marked literal, so createRecordsetVariable
    // receives the name text rather than a lookup. An expression, a chain, or an operand whose
    // copy fails is passed on as it is. Example: QueryNew(q, "a,b") creates q even though q is
    // undefined.
    explicit VariableReference(ExprNode* argument) : node_(argument) {
        if (argument != nullptr && argument->next == nullptr && argument->kind == NODE_OPERAND &&
            argument->operandKind == OPERAND_VARIABLE && copyExprNode(argument, copy_)) {
            copy_->operandKind = OPERAND_LITERAL;
            node_ = copy_;
        }
    }
    // The copy is owned here and freed with the reference; copying and assignment are deleted so
    // the copy can never be freed twice.
    ~VariableReference() { freeExprChain(copy_); }
    VariableReference(const VariableReference&) = delete;
    VariableReference& operator=(const VariableReference&) = delete;
    ExprNode* get() const { return node_; }

private:
    ExprNode* node_;
    ExprNode* copy_ = nullptr;
};

// 0 with 12152: inside a loop, the wait for the writer side of another
// shared query gave up (QueryChangeGuard).
int changeWaitedTooLong(CScriptContext* context) {
    raiseScriptError(context, ErrorCode::SHARED_CHANGE_WAIT, context->output, nullptr, 0);
    return 0;
}

enum class Move { First, Next, Prev, Last };

int moveCursor(CScriptContext* context, ExprNode** args, int count, CScriptValue& result,
               Move move) {
    count = writtenArgumentCount(args, count);
    if (count < 1)
        return 0;
    CObjectRef object;
    CZarvRecordset* query = queryArgument(context, args[0], object);
    if (query == nullptr)
        return 0;
    // The writer side: a move changes the cursor other requests read. Inside
    // this thread's own loop over the query the loop holds the reader side,
    // which the writer side would wait for for ever; the loop lock already
    // keeps other requests' loops and moves away, so the move goes on beside
    // the loop's own reads and moves the loop's cursor.
    const bool ownLoop = query->loopedByThisThread();
    // Only in the own-loop case is the query's object lock taken, with a false flag, in place of
    // the writer side.
    ObjectLockGuard beside(ownLoop ? query : nullptr, false);
    QueryChangeGuard guard;
    if (!ownLoop && !guard.hold(query))
        return changeWaitedTooLong(context);
    RowList& rows = query->rows();
    int moved = 0;
    switch (move) {
        case Move::First:
            // Only a datasource query (OBJ_QUERY) that has not been executed is run here, so
            // MoveFirst fetches its rows first; if that run fails, the call returns 0.
            if (query->kind() == OBJ_QUERY && !query->executed() && !executeQuery(context, query))
                return 0;
            moved = rows.moveFirst();
            break;
        case Move::Next:
            moved = rows.moveNext();
            break;
        case Move::Prev:
            moved = rows.movePrev();
            break;
        case Move::Last:
            moved = rows.moveLast();
            break;
    }
    // Whatever the row list's move returned becomes the numeric result.
    result.setDouble(moved);
    return 1;
}

}  // namespace

// Example: from "  id , name" the call skips two blanks, reads "id", returns true and leaves
// position on the blank before the comma. An empty name, as at ",x" or at trailing blanks, clears
// name and returns false.
bool parseQueryColumnName(const char*& position, vxstring& name) {
    while (isColumnBlank(*position))
        ++position;
    const char* start = position;
    while (*position != '\0' && *position != ',' && !isColumnBlank(*position))
        ++position;
    name.clear();
    if (position > start)
        name.copy(start, static_cast<int>(position - start));
    return position > start;
}

int getProgramQuery(CScriptContext* context, ExprNode* expression, CObjectRef& object) {
    CZarvRecordset* query = queryArgument(context, expression, object);
    if (query == nullptr || query->kind() != OBJ_BUILT_RECORDSET) {
        raiseScriptError(context, ErrorCode::NOT_A_QUERY, context->output, nullptr, 0);
        return 0;
    }
    // A change needs the writer side, which this thread's own loop over the
    // query (holding the reader side) would keep it waiting for for ever.
    if (query->loopedByThisThread()) {
        raiseScriptError(context, ErrorCode::SHARED_QUERY_CHANGED_IN_LOOP, context->output,
                         nullptr, 0);
        return 0;
    }
    return 1;
}

// Rows are counted from 1, and rows 0 and 1 both give the first row because the loop starts at
// step 1. The walk stops as soon as no current row is left. It moves the query's shared cursor, so
// QuerySetCell calls it only while holding the guard.
RowNode* seekQueryRow(CZarvRecordset* query, int row) {
    RowList& rows = query->rows();
    rows.moveFirst();
    for (int step = 1; step < row && rows.hasCurrentRow(); ++step)
        rows.moveNext();
    return rows.cursor;
}

int builtinQueryNew(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 2)
        return 0;
    vxstring list;
    if (!evaluateArgumentText(context, args, 1, list))
        return 0;
    const char* text = list;
    // The column count is the number of commas plus one, so "a,b,c" gives 3 and an empty list
    // gives 1. The variable gets that many columns even when naming stops early.
    int columns = 1;
    for (const char* c = text; *c != '\0'; ++c)
        columns += *c == ',' ? 1 : 0;
    // The result is set to 0 before creation, so when no object is created the call still returns
    // 1 with a result of 0.
    result.setDouble(0);
    VariableReference reference(args[0]);
    CObjectRef held = createRecordsetVariable(context, reference.get(), columns);
    auto* query = static_cast<CZarvRecordset*>(held.get());
    if (query == nullptr)
        return 1;
    ObjectLockGuard guard(query, true);
    const char* piece = text;
    for (int column = 1; column <= columns; ++column) {
        const char* position = piece;
        vxstring name;
        // An empty name stops the naming; the query keeps what was named.
        if (!parseQueryColumnName(position, name))
            return 1;
        setRecordsetColumnName(query, column, name);
        // Parsing resumes just past the next comma, and any text between a name and that comma is
        // skipped. Example: "a b,c" names the columns "a" and "c".
        const char* comma = std::strchr(position, ',');
        piece = comma != nullptr ? comma + 1 : position + std::strlen(position);
    }
    result.setDouble(1);
    return 1;
}

int builtinQueryAddRow(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1)
        return 0;
    CObjectRef object;
    if (!getProgramQuery(context, args[0], object))
        return 0;
    // By default one row is added; a count of zero or less adds no rows but still gives 1.
    int rows = 1;
    if (count >= 2 && !evaluateArgumentInt(context, args, 1, rows))
        return 0;
    CZarvRecordset* query = asRecordset(object.get());
    QueryChangeGuard guard;
    if (!guard.hold(query))
        return changeWaitedTooLong(context);
    // When an add fails, the rows already added in this call stay in the query.
    for (int i = 0; i < rows; ++i) {
        if (addRecordsetRow(query) == nullptr)
            return 0;  // a query without columns
    }
    result.setDouble(1);
    return 1;
}

int builtinQuerySetCell(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 3)
        return 0;
    CObjectRef object;
    if (!getProgramQuery(context, args[0], object))
        return 0;
    int column = 1;
    vxstring value;
    int row = 0;
    if (!evaluateArgumentInt(context, args, 1, column) ||
        !evaluateArgumentText(context, args, 2, value))
        return 0;
    // Without a fourth argument the cell goes into the last row (tail). A negative row fails the
    // call, and row 0 acts like row 1.
    bool rowGiven = count >= 4;
    if (rowGiven && (!evaluateArgumentInt(context, args, 3, row) || row < 0))
        return 0;
    CZarvRecordset* query = asRecordset(object.get());
    QueryChangeGuard guard;
    if (!guard.hold(query))
        return changeWaitedTooLong(context);
    // The column is clamped to the query's range: with 3 columns, 5 becomes 3, and 0 or -2 becomes
    // 1.
    if (column > query->columnCount())
        column = query->columnCount();
    if (column < 1)
        column = 1;
    RowNode* target = rowGiven ? seekQueryRow(query, row) : query->rows().tail;
    result.setDouble(target != nullptr && setRowCell(target, column, value) ? 1 : 0);
    return 1;
}

int builtinQueryAddColumn(CScriptContext* context, ExprNode** args, int count,
                          CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 2)
        return 0;
    CObjectRef object;
    if (!getProgramQuery(context, args[0], object))
        return 0;
    vxstring name;
    vxstring fill;
    if (!evaluateArgumentText(context, args, 1, name))
        return 0;
    if (count >= 3 && !evaluateArgumentText(context, args, 2, fill))
        return 0;
    CZarvRecordset* query = asRecordset(object.get());
    QueryChangeGuard guard;
    if (!guard.hold(query))
        return changeWaitedTooLong(context);
    // The rows receive the new column first, filled with fill, which stays empty when no third
    // argument is given. Then the count grows and the name goes to the new last index. The result
    // is what addColumn returned.
    int added = query->rows().addColumn(fill);
    query->setColumnCount(query->columnCount() + 1);
    setRecordsetColumnName(query, query->columnCount(), name);
    result.setDouble(added);
    return 1;
}

// Each move built-in only passes its direction on; moveCursor does the locking and sets the
// result.
int builtinMoveFirst(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    return moveCursor(context, args, count, result, Move::First);
}

int builtinMoveNext(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    return moveCursor(context, args, count, result, Move::Next);
}

int builtinMovePrev(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    return moveCursor(context, args, count, result, Move::Prev);
}

int builtinMoveLast(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    return moveCursor(context, args, count, result, Move::Last);
}
