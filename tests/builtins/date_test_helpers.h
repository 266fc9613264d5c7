// Running date built-ins the way a page does: the real lexer, expression
// compiler and evaluator, with calls handed to the built-in dispatcher. Every
// test binary that includes this runs with TZ fixed to UTC and the "C"
// numeric locale, and with the date built-ins registered.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>

#include "server/builtins/builtin_call.h"
#include "server/builtins/builtin_table.h"
#include "server/builtins/date_builtins.h"
#include "server/compiler/expr_chain.h"
#include "server/compiler/expr_compiler.h"
#include "server/core/base/script_value.h"
#include "server/runtime/script_context.h"
#include "server/runtime/variables.h"

namespace datetest {

class DateEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        setlocale(LC_NUMERIC, "C");
        registerAllBuiltins();
    }
};

inline ::testing::Environment* const kDateEnvironment =
    ::testing::AddGlobalTestEnvironment(new DateEnvironment);

// What evaluating an expression gave.
struct Outcome {
    int ok = 0;
    int type = 0;
    std::string text;
};

inline Outcome evaluate(CScriptContext& context, const char* expression) {
    Outcome outcome;
    ScriptLexer lexer;
    lexer.hashMode = -1;
    const int parsed = parseExpression(lexer, expression);
    finishExpression(lexer);
    if (!parsed || lexer.result == nullptr) {
        ADD_FAILURE() << "does not compile: " << expression;
        return outcome;
    }
    CScriptValue value;
    outcome.ok = evaluateExpression(&context, lexer.result, value);
    outcome.type = value.type();
    outcome.text = value.asCString();
    return outcome;
}

// ERROR.<field> of the context, "<absent>" when it is not set.
inline std::string errorField(CScriptContext& context, const char* field) {
    CScriptValue value;
    if (!getErrorField(&context, field, 0, 0, value))
        return "<absent>";
    return value.asCString();
}

// The date of today in local time, moved by whole days, as "%Y-%m-%d".
inline std::string localDate(int dayOffset = 0) {
    time_t now = time(nullptr) + static_cast<time_t>(dayOffset) * 86400;
    struct tm fields;
    localtime_r(&now, &fields);
    char buffer[32];
    strftime(buffer, sizeof buffer, "%Y-%m-%d", &fields);
    return buffer;
}

inline int localYear() {
    time_t now = time(nullptr);
    struct tm fields;
    localtime_r(&now, &fields);
    return fields.tm_year + 1900;
}

// A label for a table row in test names: letters and digits kept, every
// other byte as "_" and its hexadecimal code.
inline std::string caseLabel(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string label;
    for (unsigned char c : text) {
        if (label.size() >= 60)
            break;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            label += static_cast<char>(c);
        } else {
            label += '_';
            label += kHex[c >> 4];
            label += kHex[c & 15];
        }
    }
    return label.empty() ? "empty" : label;
}

}  // namespace datetest
