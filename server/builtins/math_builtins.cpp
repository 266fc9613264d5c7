/*
 * Evaluates the arguments of small numeric built-ins and stores a double result, or the empty text
 * for Min and Max when an argument is no number. evaluateNumber reads one argument through
 * asDouble; evaluatePair evaluates two and reports whether both are numbers. Log and Exp check
 * their range before calling the math library and raise a builtin error outside it. Each built-in
 * returns 0 when an argument fails to evaluate and 1 otherwise.
 */
#include "server/builtins/math_builtins.h"

#include <cmath>

#include "server/builtins/builtin_args.h"
#include "server/builtins/builtin_call.h"
#include "server/core/base/script_value.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"

namespace {

// Below this a logarithm is refused: the number (or base) is taken as 0.
constexpr double kSmallestLogArgument = 1.0E-20;
// Above this e^x overflows a double.
constexpr double kLargestExpArgument = 709.782712893;

// Does not check numberKind, so a text that is no number still yields whatever asDouble gives; 0
// comes back only when evaluation itself fails.
int evaluateNumber(CScriptContext* context, ExprNode* arg, double& number) {
    CScriptValue value;
    if (!evaluateExpression(context, arg, value))
        return 0;
    number = value.asDouble();
    return 1;
}

// Min and Max: both arguments must be numbers, else the result is the empty
// text (success).
int evaluatePair(CScriptContext* context, ExprNode** args, int count, CScriptValue& result,
                 double& a, double& b, bool& numbers) {
    // Fewer than two written arguments fail with 0, and arguments past the second are never
    // evaluated.
    if (count < 2)
        return 0;
    CScriptValue first, second;
    if (!evaluateExpression(context, args[0], first))
        return 0;
    if (!evaluateExpression(context, args[1], second))
        return 0;
    // numberKind 0 marks a value that is no number; the empty text is already set on result here,
    // so callers must leave result alone when numbers is false.
    numbers = first.numberKind() != 0 && second.numberKind() != 0;
    if (!numbers) {
        result.setString("");
        return 1;
    }
    a = first.asDouble();
    b = second.asDouble();
    return 1;
}

}  // namespace

int builtinLog(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1)
        return 0;
    double x = 0;
    if (!evaluateNumber(context, args[0], x))
        return 0;
    if (x < kSmallestLogArgument)
        return raiseBuiltinError(context, ErrorCode::LOG_ARGUMENT_RANGE, nullptr, nullptr);
    double logarithm = std::log(x);
    if (count >= 2) {
        CScriptValue baseValue;
        if (!evaluateExpression(context, args[1], baseValue))
            return 0;
        // An empty text as the second argument counts as no base, so the natural logarithm stays.
        if (!baseValue.isEmptyString()) {
            double base = baseValue.asDouble();
            if (base < kSmallestLogArgument)
                return raiseBuiltinError(context, ErrorCode::LOG_ARGUMENT_RANGE, nullptr, nullptr);
            // Change of base: Log(8, 2) is ln 8 / ln 2 = 3.
            logarithm /= std::log(base);
        }
    }
    result.setDouble(logarithm);
    return 1;
}

int builtinExp(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1)
        return 0;
    double x = 0;
    if (!evaluateNumber(context, args[0], x))
        return 0;
    // Only the upper end is checked; a very negative x gives a result that underflows toward 0
    // without an error.
    if (x > kLargestExpArgument)
        return raiseBuiltinError(context, ErrorCode::EXP_ARGUMENT_RANGE, nullptr, nullptr);
    result.setDouble(std::exp(x));
    return 1;
}

int builtinTrig(CScriptContext* context, int mode, ExprNode** args, int count,
                CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1)
        return 0;
    double x = 0;
    if (!evaluateNumber(context, args[0], x))
        return 0;
    // Any mode other than 1 or 2 gives the tangent.
    result.setDouble(mode == 1 ? std::sin(x) : mode == 2 ? std::cos(x) : std::tan(x));
    return 1;
}

int builtinMin(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    double a = 0, b = 0;
    bool numbers = false;
    if (!evaluatePair(context, args, count, result, a, b, numbers))
        return 0;
    if (numbers)
        result.setDouble(b < a ? b : a);
    return 1;
}

int builtinMax(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    double a = 0, b = 0;
    bool numbers = false;
    if (!evaluatePair(context, args, count, result, a, b, numbers))
        return 0;
    if (numbers)
        result.setDouble(b > a ? b : a);
    return 1;
}

int builtinStepValue(CScriptContext* context, int mode, ExprNode** args, int count,
                     CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1)
        return 0;
    double x = 0;
    if (!evaluateNumber(context, args[0], x))
        return 0;
    // Any mode other than 1 subtracts: mode 1 turns 2 into 3, every other mode turns it into 1.
    result.setDouble(mode == 1 ? x + 1 : x - 1);
    return 1;
}
