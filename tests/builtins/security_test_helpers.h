// Running the security built-ins the way a page does: the real lexer,
// expression compiler and evaluator, with calls handed to the built-in
// dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "server/builtins/builtin_call.h"
#include "server/builtins/builtin_table.h"
#include "server/builtins/security_builtins.h"
#include "server/compiler/expr_chain.h"
#include "server/core/base/process_locks.h"
#include "server/core/base/script_value.h"
#include "server/runtime/script_context.h"
#include "server/runtime/variables.h"
#include "tests/compiler/compile_helpers.h"

namespace securitytest {

class SecurityEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setlocale(LC_NUMERIC, "C");
        createProcessLocks();
        registerAllBuiltins();
    }
};

inline ::testing::Environment* const kSecurityEnvironment =
    ::testing::AddGlobalTestEnvironment(new SecurityEnvironment);

// What evaluating an expression gave; `text` holds every byte of the value.
struct Outcome {
    int ok = 0;
    int type = 0;
    std::string text;
};

inline Outcome evaluate(CScriptContext& context, const std::string& expression) {
    Outcome outcome;
    ExprNode* chain = compileChain(expression.c_str());
    if (chain == nullptr) {
        ADD_FAILURE() << "does not compile: " << expression;
        return outcome;
    }
    CScriptValue value;
    outcome.ok = evaluateExpression(&context, chain, value);
    outcome.type = value.type();
    const vxstring& text = value.asString();
    outcome.text.assign(static_cast<const char*>(text), static_cast<size_t>(text.length()));
    freeExprChain(chain);
    return outcome;
}

// In a fresh run context.
inline Outcome evaluate(const std::string& expression) {
    CScriptContext context;
    return evaluate(context, expression);
}

// The variable `name` of the context holds every byte of `bytes`
// (embedded NULs included).
inline void setTextVariable(CScriptContext& context, const char* name, const std::string& bytes) {
    vxstring text;
    if (!bytes.empty())
        text.copy(bytes.data(), static_cast<int>(bytes.size()));
    CScriptValue value;
    value.setString(text);
    ASSERT_TRUE(assignVariableByName(&context, name, value)) << name;
}

// ERROR.<field> of the context, "<absent>" when it is not set.
inline std::string errorField(CScriptContext& context, const char* field) {
    CScriptValue value;
    if (!getErrorField(&context, field, 0, 0, value))
        return "<absent>";
    return value.asCString();
}

// A script string literal holding `text` (which has no double quote).
inline std::string literal(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace securitytest
