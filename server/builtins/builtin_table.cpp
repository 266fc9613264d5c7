/*
 * Expands the rows of ZARV_BUILTIN_FUNCTIONS three times: to declare the function each row names,
 * to build the constant table kRows, and to register the functions at start-up. A compile-time
 * index maps each id straight to its row. dispatchBuiltinByTable is what installBuiltinTable hands
 * to the runtime. For each call it looks up the row, answers dispatcher rows itself, reports
 * unregistered ids in the trace log, and otherwise calls the registered function with the number
 * of written arguments. registerAllBuiltins has to run before calls reach registered functions;
 * until then every such id is reported as not available.
 */
#include "server/builtins/builtin_table.h"

#include "common/vxstring.h"
#include "server/builtins/builtin_args.h"
#include "server/builtins/builtin_call.h"
#include "server/compiler/builtin_ids.h"
#include "server/compiler/expr_node.h"
#include "server/core/busy_count.h"
#include "server/core/cgi_class.h"
#include "server/core/base/log.h"
#include "server/core/base/script_value.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/builtin_dispatch.h"
#include "server/runtime/script_context.h"
#include "server/runtime/session_params.h"

// Every function the built-in rows name, declared from the rows themselves,
// so that a family's function needs no include here.
// clang-format off
#define ZARV_DECLARE_BUILTIN_ENTRY(fn) \
    int fn(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
// clang-format on
// clang-format off
#define ZARV_DECLARE_BUILTIN_MODE(fn) \
    int fn(CScriptContext* context, int mode, ExprNode** args, int count, CScriptValue& result);
// clang-format on
#define ZARV_DECLARE_BUILTIN_NO_ARGS(fn) int fn(CScriptContext* context, CScriptValue& result);
// Dispatcher and not-available rows have no function of their own, so these kinds expand to
// nothing and declare nothing.
#define ZARV_DECLARE_BUILTIN_DISPATCHER(fn)
#define ZARV_DECLARE_BUILTIN_NOT_AVAILABLE(fn)
// Token pasting picks one of the five declarators above from the row's kind column; a kind outside
// those five names no macro and does not compile.
#define ZARV_DECLARE_BUILTIN(name, id, function, kind, mode) ZARV_DECLARE_BUILTIN_##kind(function)
ZARV_BUILTIN_FUNCTIONS(ZARV_DECLARE_BUILTIN)
#undef ZARV_DECLARE_BUILTIN

namespace {

// clang-format off
#define ZARV_BUILTIN_ROW(name, id, function, kind, mode) \
    {id, #name, #function, BUILTIN_##kind == BUILTIN_MODE ? 1 : 0, mode, BUILTIN_##kind},
// clang-format on
constexpr BuiltinTableRow kRows[] = {ZARV_BUILTIN_FUNCTIONS(ZARV_BUILTIN_ROW)};
#undef ZARV_BUILTIN_ROW

// The number of rows, which is also the bound of the index's row numbers.
constexpr int kRowCount = static_cast<int>(sizeof(kRows) / sizeof(kRows[0]));

// The row of each id (index into kRows, -1 for an id without built-in), so
// that a call finds its row without a search.
struct RowIndex {
    // One slot more than kBuiltinTableSize so that the id kBuiltinTableSize itself has a slot;
    // short row numbers hold at most 32767 rows.
    short row[kBuiltinTableSize + 1];
};

// Evaluated at compile time because kRowIndex is constexpr, so a row id outside
// 0..kBuiltinTableSize stops the build rather than writing past the array. When two rows share an
// id, the later row wins.
constexpr RowIndex buildRowIndex() {
    RowIndex index{};
    for (int id = 0; id <= kBuiltinTableSize; ++id) {
        index.row[id] = -1;
    }
    for (int i = 0; i < kRowCount; ++i) {
        index.row[kRows[i].id] = static_cast<short>(i);
    }
    return index;
}

constexpr RowIndex kRowIndex = buildRowIndex();

// These numbers match the rows' ids by value only, and answerInDispatcher switches on them, so
// changing a dispatcher row's id needs the same change here.
enum DispatcherId : int {
    kCurrentPath = 51,
    kNumSubmittedVars = 56,
    kNumSubmittedUrlVars = 57,
    kCurrentRow = 73,
    kSessionUrlString = 76,
    kKelGetConnection = 226,
};

// Fails with 0 and leaves result untouched when no row is current; otherwise result gets the
// current recordset's row number.
int currentRowNumber(CScriptContext* context, CScriptValue& result) {
    if (context->currentRow == nullptr)
        return 0;
    result.setInt(context->currentRow->rows().rowNumber);
    return 1;
}

// The six ids answered here; their arguments are never evaluated.
int answerInDispatcher(CScriptContext* context, int id, CScriptValue& result) {
    switch (id) {
        case kCurrentPath:
            result.setString(context->scriptDir);
            return 1;
        case kNumSubmittedVars:
            // Without a request object the count fails rather than giving 0.
            return context->output != nullptr ? context->output->countSubmittedVars(result) : 0;
        case kNumSubmittedUrlVars:
            return context->output != nullptr ? context->output->countUrlVars(result) : 0;
        case kCurrentRow:
            return currentRowNumber(context, result);
        case kSessionUrlString: {
            vxstring text;
            // The built text goes into result even when building fails; the 0 return carries the
            // failure.
            int ok = buildSessionUrlString(context, 0, text);
            result.setString(text);
            return ok;
        }
        case kKelGetConnection:
            result.setInt(getBusyCount());
            return 1;
        // An id that reaches here without a case succeeds and leaves result unchanged.
        default:
            return 1;
    }
}

}  // namespace

const BuiltinTableRow* builtinTableRows() {
    return kRows;
}

int builtinTableRowCount() {
    return kRowCount;
}

// The range check comes before indexing: ids -1 and kBuiltinTableSize + 1 give null, as does an id
// whose slot still holds -1.
const BuiltinTableRow* findBuiltinTableRow(int id) {
    if (id < 0 || id > kBuiltinTableSize)
        return nullptr;
    int row = kRowIndex.row[id];
    return row >= 0 ? &kRows[row] : nullptr;
}

// An id without a name gives "Error: built-in  is not available" with an empty name. The 0 return
// becomes the failing call's result.
int reportBuiltinNotAvailable(CScriptContext* context, int id) {
    const char* name = builtinFunctionName(id);
    vxstring line("Error: built-in ");
    line += name != nullptr ? name : "";
    line += " is not available\n";
    add_log_file(static_cast<int>(context->logId), LOG_LEVEL_ERROR, line);
    return 0;
}

// The order of the checks matters. Ids without a row succeed untouched. Dispatcher rows are
// answered before the registration check because they are never registered. Only then is the
// function looked for.
int dispatchBuiltinByTable(CScriptContext* context, ExprNode* call, CScriptValue& result) {
    int id = call->functionId;
    const BuiltinTableRow* row = findBuiltinTableRow(id);
    if (row == nullptr)
        return 1;  // no built-in has this id: nothing to do
    if (row->kind == BUILTIN_DISPATCHER)
        return answerInDispatcher(context, id, result);
    // This catches NOT_AVAILABLE rows, which register nothing, and rows whose registration was
    // cleared.
    if (!isBuiltinRegistered(id))
        return reportBuiltinNotAvailable(context, id);
    // "f()" carries one empty argument; for the built-ins it has none.
    int count = writtenArgumentCount(call->args, call->argCount);
    return callRegisteredBuiltin(context, id, call->args, count, result);
}

// Hooks the dispatcher in without touching registrations, so functions registered earlier stay in
// place.
void installBuiltinTable() {
    installBuiltinDispatcher(dispatchBuiltinByTable);
}

// Each row's kind picks its registration call, and DISPATCHER and NOT_AVAILABLE rows register
// nothing. The dispatcher is installed only after every registration is done.
void registerAllBuiltins() {
#define ZARV_REGISTER_BUILTIN_ENTRY(id, function, mode) registerBuiltin(id, function);
#define ZARV_REGISTER_BUILTIN_MODE(id, function, mode) registerBuiltinMode(id, function, mode);
#define ZARV_REGISTER_BUILTIN_NO_ARGS(id, function, mode) registerBuiltinNoArg(id, function);
#define ZARV_REGISTER_BUILTIN_DISPATCHER(id, function, mode)
#define ZARV_REGISTER_BUILTIN_NOT_AVAILABLE(id, function, mode)
// clang-format off
#define ZARV_REGISTER_BUILTIN(name, id, function, kind, mode) \
    ZARV_REGISTER_BUILTIN_##kind(id, function, mode)
    // clang-format on
    ZARV_BUILTIN_FUNCTIONS(ZARV_REGISTER_BUILTIN)
#undef ZARV_REGISTER_BUILTIN
    installBuiltinTable();
}
