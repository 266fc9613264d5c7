#include "server/runtime/native_callbacks.h"

#include <cstring>
#include <memory>
#include <vector>

#include "server/core/base/string_helpers.h"
#include "server/objects/row_list.h"
#include "server/compiler/expr_chain.h"
#include "server/compiler/expr_node.h"
#include "server/core/cgi_class.h"
#include "server/core/base/process_locks.h"
#include "server/core/base/script_value.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/object_variables.h"
#include "server/runtime/script_context.h"
#include "server/runtime/query_run.h"
#include "server/runtime/variables.h"

struct PendingSharedQuery {
    ChainHolder name;  // the parsed name, which the target points into
    ObjectVariableTarget target;
    CObjectRef query;
};

NativeCallState::NativeCallState() = default;
NativeCallState::~NativeCallState() = default;

void NativeCallState::storeSharedQueries() noexcept {
    std::vector<std::unique_ptr<PendingSharedQuery>> due;
    due.swap(sharedQueries);
    for (const std::unique_ptr<PendingSharedQuery>& made : due) {
        try {
            made->target.store(made->query.get());
        } catch (...) {
            if (!pending)
                pending = std::current_exception();
        }
    }
}

namespace {

NativeCallState* stateOf(void* handle) {
    return static_cast<NativeCallState*>(handle);
}

template <typename Result, typename Body>
Result guarded(void* handle, Result failure, Body body) {
    NativeCallState* state = stateOf(handle);
    return state != nullptr ? state->guarded(failure, body) : failure;
}

// An entry through which the library reads or writes script variables:
// the shared queries it made before are stored first, so it meets them
// there and other requests see them in the order it wrote.
template <typename Result, typename Body>
Result guardedAfterStores(void* handle, Result failure, Body body) {
    NativeCallState* state = stateOf(handle);
    if (state == nullptr)
        return failure;
    state->storeSharedQueries();
    return state->guarded(failure, body);
}

// The text of a value as the library sees it, or false when evaluation failed.
bool evaluatedText(CScriptContext* context, const char* expression, vxstring& text) {
    CScriptValue value;
    if (!evaluateExpressionString(context, expression, value))
        return false;
    value.updateText();
    text = value.asString();
    return true;
}

bool attributeText(CScriptContext* context, const char* name, vxstring& text) {
    CScriptValue value;
    if (context->customTagParams == nullptr || name == nullptr ||
        !readCustomTagAttribute(context, name, value))
        return false;
    value.updateText();
    text = value.asString();
    return true;
}

int copyOut(const vxstring& text, char* buffer, int size) {
    if (buffer == nullptr || size <= 0)
        return 1;
    copyStringBounded(buffer, static_cast<std::size_t>(size), text);
    return 1;
}

// A variable reference written by the library: a leading "#" skipped.
bool parseName(CScriptContext* context, const char* name, ExprNode*& chain) {
    if (name == nullptr)
        return false;
    if (!parseExpressionText(name, chain)) {
        reportExpressionSyntaxError(context, name);
        return false;
    }
    return true;
}

int evaluateLength(void* handle, const char* expression) {
    return guardedAfterStores(handle, -1, [&](CScriptContext* context) {
        vxstring text;
        return evaluatedText(context, expression, text) ? static_cast<int>(text.length()) : -1;
    });
}

int evaluate(void* handle, const char* expression, char* buffer, int size) {
    return guardedAfterStores(handle, 0, [&](CScriptContext* context) {
        vxstring text;
        return evaluatedText(context, expression, text) ? copyOut(text, buffer, size) : 0;
    });
}

int setVariable(void* handle, const char* name, const char* value) {
    return guardedAfterStores(handle, 0, [&](CScriptContext* context) {
        return name != nullptr
                   ? assignVariableTextByName(context, name, value != nullptr ? value : "")
                   : 0;
    });
}

int getAttributeLength(void* handle, const char* name) {
    return guardedAfterStores(handle, -1, [&](CScriptContext* context) {
        vxstring text;
        return attributeText(context, name, text) ? static_cast<int>(text.length()) : -1;
    });
}

int getAttribute(void* handle, const char* name, char* buffer, int size) {
    return guardedAfterStores(handle, 0, [&](CScriptContext* context) {
        vxstring text;
        return attributeText(context, name, text) ? copyOut(text, buffer, size) : 0;
    });
}

int setAttribute(void* handle, const char* name, const char* value) {
    return guardedAfterStores(handle, 0, [&](CScriptContext* context) {
        ChainHolder owner;
        if (context->customTagParams == nullptr || !parseName(context, name, owner.chain))
            return 0;
        return writeParamText(context, owner.chain, context->customTagParams,
                              value != nullptr ? value : "");
    });
}

int writeText(void* handle, const char* text) {
    return guarded(handle, 1, [&](CScriptContext* context) {
        if (text != nullptr && context->output != nullptr)
            context->output->writeText(text);
        return 1;
    });
}

int writeBytes(void* handle, const char* data, int length) {
    return guarded(handle, 1, [&](CScriptContext* context) {
        if (data != nullptr && length > 0 && context->output != nullptr)
            context->output->writeBytes(data, length);
        return 1;
    });
}

// A query for a dotted name, made where the name leads. One for a shared
// variable is kept back until the library is done with it (see
// NativeCallState::sharedQueries); any other is stored at once.
CObjectRef createNamedQuery(NativeCallState* state, CScriptContext* context, const char* name,
                            int columnCount) {
    if (std::strchr(name, '.') == nullptr)
        return CObjectRef(createLocalQuery(context, name, columnCount));
    auto made = std::make_unique<PendingSharedQuery>();
    ExprNode*& chain = made->name.chain;
    if (!parseName(context, name, chain))
        return CObjectRef();
    // A bare variable operand is the name itself, as QueryNew takes it:
    // the variable need not exist yet.
    if (chain->next == nullptr && chain->kind == NODE_OPERAND &&
        chain->operandKind == OPERAND_VARIABLE)
        chain->operandKind = OPERAND_LITERAL;
    if (!made->target.resolve(context, chain))
        return CObjectRef();
    CObjectRef query(newRecordset(made->target.owner(), made->target.name(), columnCount));
    if (query.get() == nullptr)
        return CObjectRef();
    if (!made->target.isShared())
        return made->target.store(query.get()) ? query : CObjectRef();
    made->query = query;
    state->sharedQueries.push_back(std::move(made));
    return query;
}

void* createQuery(void* handle, const char* name, int columnCount) {
    return guarded(handle, static_cast<void*>(nullptr), [&](CScriptContext* context) -> void* {
        if (name == nullptr)
            return nullptr;
        CObjectRef made = createNamedQuery(stateOf(handle), context, name, columnCount);
        if (made.get() == nullptr)
            return nullptr;
        stateOf(handle)->madeQueries.push_back(made);
        return made.get();
    });
}

// The entries on a query or a row take no page: nothing in them can raise
// a script error, and they answer failure for null.
void* addRow(void* query) {
    return addRecordsetRow(static_cast<CZarvRecordset*>(query));
}
int nameColumn(void* query, int column, const char* name) {
    return setRecordsetColumnName(static_cast<CZarvRecordset*>(query), column, name);
}
int setCell(void* row, int column, const char* text) {
    return setRowCell(static_cast<RowNode*>(row), column, text);
}
int setQueryText(void* query, const char* text) {
    return setRecordsetQueryText(static_cast<CZarvRecordset*>(query), text);
}
int setTotalTime(void* query, int milliseconds) {
    return setRecordsetTotalTime(static_cast<CZarvRecordset*>(query), milliseconds);
}

void lock(void* handle) {
    NativeCallState* state = stateOf(handle);
    if (state == nullptr || state->context == nullptr || state->context->nativeLibraryActive)
        return;  // taking it twice would wait for ever
    nativeCallbackMutex.lock();
    state->context->nativeLibraryActive = 1;
}

void unlock(void* handle) {
    NativeCallState* state = stateOf(handle);
    if (state == nullptr)
        return;
    // What the library made under the lock is in place before another
    // library may take it.
    state->storeSharedQueries();
    nativeUnlock(state->context);
}

}  // namespace

void fillNativeCallbacks(NativeCallbacks& table, NativeCallState& state) {
    table.handle = &state;
    table.nativeEvaluateLength = evaluateLength;
    table.nativeEvaluate = evaluate;
    table.nativeSetVariable = setVariable;
    table.nativeGetAttributeLength = getAttributeLength;
    table.nativeGetAttribute = getAttribute;
    table.nativeSetAttribute = setAttribute;
    table.nativeWriteText = writeText;
    table.nativeWriteBytes = writeBytes;
    table.nativeCreateQuery = createQuery;
    table.addRecordsetRow = addRow;
    table.setRecordsetColumnName = nameColumn;
    table.setRowCell = setCell;
    table.setRecordsetQueryText = setQueryText;
    table.setRecordsetTotalTime = setTotalTime;
    table.nativeLock = lock;
    table.nativeUnlock = unlock;
}
