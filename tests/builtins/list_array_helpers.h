// Running list and array built-ins the way a page does: the real expression
// compiler and evaluator, with calls handed to the built-in dispatcher. Every
// test binary that includes this has the list, array and text built-ins
// registered, the "C" numeric locale, and runtime errors shown rather than
// thrown.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "server/builtins/array_builtins.h"
#include "server/builtins/builtin_call.h"
#include "server/builtins/builtin_table.h"
#include "server/builtins/list_builtins.h"
#include "server/builtins/string_builtins.h"
#include "server/core/base/script_value.h"
#include "server/core/settings/script_settings.h"
#include "server/runtime/script_context.h"
#include "server/runtime/variables.h"
#include "tests/compiler/compile_helpers.h"
#include "tests/runtime/runtime_kit.h"

namespace listtest {

class ListArrayEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::setlocale(LC_NUMERIC, "C");
        scriptSettings.ThrowExceptionForZarvError = 0;
        setLogLevel(0);
        registerAllBuiltins();
    }
};

inline ::testing::Environment* const kListArrayEnvironment =
    ::testing::AddGlobalTestEnvironment(new ListArrayEnvironment);

// What evaluating an expression gave.
struct Outcome {
    int ok = 0;
    int type = 0;
    std::string text;
    CScriptValue value;
};

inline Outcome evaluate(CScriptContext& context, const char* expression) {
    Outcome outcome;
    runtime_kit::Expr expr(expression);
    if (!expr) {
        ADD_FAILURE() << "does not compile: " << expression;
        return outcome;
    }
    outcome.ok = evaluateExpression(&context, expr.get(), outcome.value);
    outcome.type = outcome.value.type();
    outcome.text = outcome.value.asCString();
    return outcome;
}

// Calls the built-in of a one-call expression straight through the
// dispatcher's table, without the evaluator's report of a failed call: what
// the built-in itself returns and raises.
inline Outcome callDirect(CScriptContext& context, const char* expression) {
    Outcome outcome;
    runtime_kit::Expr expr(expression);
    ExprNode* call = expr.get();
    while (call != nullptr && call->next != nullptr)
        call = call->next;
    if (call == nullptr || call->operandKind != OPERAND_CALL) {
        ADD_FAILURE() << "not one call: " << expression;
        return outcome;
    }
    outcome.ok = callRegisteredBuiltin(&context, call->functionId, call->args, call->argCount,
                                       outcome.value);
    outcome.type = outcome.value.type();
    outcome.text = outcome.value.asCString();
    return outcome;
}

// The elements of an array value joined by "|"; "<not an array>" otherwise.
inline std::string elements(const CScriptValue& value) {
    const ValueArray* array = value.array();
    if (array == nullptr)
        return "<not an array>";
    std::string out;
    for (size_t i = 0; i < array->size(); ++i) {
        if (i)
            out += "|";
        CScriptValue copy = (*array)[i];
        out += copy.asCString();
    }
    return out;
}

// Stores the elements of `list` (cut at ",") as the whole array `name` of
// the structure; "" gives an empty array.
inline void storeArray(CZarvAttrObject& scope, const char* name, const std::string& list) {
    ValueArray array;
    size_t start = 0;
    while (!list.empty()) {
        size_t comma = list.find(',', start);
        CScriptValue element;
        element.setString(
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start)
                .c_str());
        array.push_back(element);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    CScriptValue whole;
    whole.setArray(array);
    ASSERT_TRUE(scope.setMember(name, true, whole, 0)) << name;
}

// ERROR.<field> of the context, "<absent>" when it is not set.
inline std::string errorField(CScriptContext& context, const char* field) {
    CScriptValue value;
    if (!getErrorField(&context, field, 0, 0, value))
        return "<absent>";
    return value.asCString();
}

}  // namespace listtest
