// Runs one built-in call the way the evaluator hands it over: the text is
// compiled by the script compiler into a call node, whose id, argument
// chains and count go to the dispatcher's table. Arguments are evaluated by
// the run context's evaluateExpression.
#pragma once

#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "server/builtins/builtin_call.h"
#include "server/builtins/builtin_table.h"
#include "server/builtins/html_builtins.h"
#include "server/builtins/math_builtins.h"
#include "server/builtins/number_format.h"
#include "server/builtins/numeric_builtins.h"
#include "server/builtins/string_builtins.h"
#include "server/core/base/process_locks.h"
#include "server/core/base/script_value.h"
#include "server/runtime/script_context.h"
#include "tests/compiler/compile_helpers.h"

struct BuiltinOutcome {
    int ok = 0;          // the built-in's return
    int compiled = 0;    // the text compiled to a call
    CScriptValue value;  // the result value after the call
};

inline void prepareTextNumBuiltins() {
    // printf conversions must see "." as the decimal point, as in the server.
    std::setlocale(LC_NUMERIC, "C");
    createProcessLocks();
    registerAllBuiltins();
}

// Compiles `text` (one call of a built-in) and calls it through the table.
inline BuiltinOutcome runBuiltin(const std::string& text) {
    BuiltinOutcome outcome;
    ExprNode* chain = compileChain(text.c_str());
    if (chain == nullptr)
        return outcome;
    ExprNode* call = chain;
    while (call->next != nullptr)
        call = call->next;
    if (call->kind == NODE_OPERAND && call->operandKind == OPERAND_CALL) {
        outcome.compiled = 1;
        CScriptContext context;
        outcome.ok = callRegisteredBuiltin(&context, call->functionId, call->args, call->argCount,
                                           outcome.value);
    }
    freeExprChain(chain);
    return outcome;
}

// One row of a table: the call, and either the expected text and type or a
// failure (ok 0).
struct BuiltinRow {
    const char* call;
    int ok;
    const char* text;
    int type;
};

inline std::string rowLabel(const testing::TestParamInfo<BuiltinRow>& info) {
    return std::to_string(info.index) + "_" + caseLabel(info.param.call);
}

inline std::ostream& operator<<(std::ostream& out, const BuiltinRow& row) {
    return out << row.call;
}

// Checks one row; the printed call names the failing row.
inline void checkRow(const BuiltinRow& row) {
    BuiltinOutcome outcome = runBuiltin(row.call);
    ASSERT_TRUE(outcome.compiled) << row.call;
    ASSERT_EQ(outcome.ok, row.ok) << row.call;
    if (!row.ok)
        return;
    EXPECT_EQ(std::string(outcome.value.asString(), outcome.value.asString().length()),
              std::string(row.text))
        << row.call;
    EXPECT_EQ(static_cast<int>(outcome.value.type()), row.type) << row.call;
}
