#include "server/builtins/numeric_builtins.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <mutex>

#include "server/builtins/builtin_args.h"
#include "server/builtins/builtin_call.h"
#include "server/core/base/process_locks.h"
#include "server/core/base/script_value.h"
#include "server/runtime/script_context.h"

namespace {

// Guarded by randomSeedMutex.
unsigned int randomSeed = 0;

constexpr int kMaxRandomDecimals = 12;

int evaluateNumberArg(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    return count >= 1 && evaluateExpression(context, args[0], result);
}

// The decimals of Rnd: a real count is narrowed to float, cut toward zero
// and raised by one when the cut-off fraction is above one half; anything
// else reads as an integer. Negative counts become 1, counts above 12 become
// 12. A real count far outside that range (or NaN) is settled before it is
// narrowed, so no conversion leaves its type's range.
int randomDecimals(const CScriptValue& argument) {
    int decimals;
    if (argument.numberKind() == 2) {
        double requested = argument.asDouble();
        if (std::isnan(requested) || requested <= -1.0)
            return 1;
        if (requested >= kMaxRandomDecimals + 1)
            return kMaxRandomDecimals;
        float narrowed = static_cast<float>(requested);
        double whole = std::trunc(static_cast<double>(narrowed));
        decimals = static_cast<int>(whole);
        if (static_cast<double>(narrowed) - whole > 0.5)
            ++decimals;
    } else {
        decimals = argument.asInt();
    }
    if (decimals < 0)
        return 1;
    if (decimals > kMaxRandomDecimals)
        return kMaxRandomDecimals;
    return decimals;
}

}  // namespace

int doubleToInt32(double value) {
    if (value > -2147483649.0 && value < 2147483648.0)
        return static_cast<int>(value);
    return -2147483647 - 1;
}

unsigned int getRandomSeed() {
    std::lock_guard<ProcessMutex> lock(randomSeedMutex);
    return randomSeed;
}

void setRandomSeed(unsigned int seed) {
    std::lock_guard<ProcessMutex> lock(randomSeedMutex);
    randomSeed = seed;
}

int builtinInt(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (!evaluateNumberArg(context, args, count, result))
        return 0;
    result.setInt(doubleToInt32(std::floor(result.asDouble())));
    return 1;
}

int builtinFix(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (!evaluateNumberArg(context, args, count, result))
        return 0;
    result.setInt(doubleToInt32(std::trunc(result.asDouble())));
    return 1;
}

int builtinCeiling(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (!evaluateNumberArg(context, args, count, result))
        return 0;
    result.setInt(doubleToInt32(std::ceil(result.asDouble())));
    return 1;
}

// Halves go away from zero.
int builtinRound(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (!evaluateNumberArg(context, args, count, result))
        return 0;
    double number = result.asDouble();
    result.setInt(doubleToInt32(number >= 0 ? number + 0.5 : number - 0.5));
    return 1;
}

int builtinAbs(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (!evaluateNumberArg(context, args, count, result))
        return 0;
    result.setDouble(std::fabs(result.asDouble()));
    return 1;
}

int builtinIsNumeric(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (count < 1)
        return 0;
    CScriptValue value;
    if (!evaluateExpression(context, args[0], value))
        return 0;
    result.setDouble(value.numberKind() != 0 ? 1.0 : 0.0);
    return 1;
}

// One sequence for the whole process: every call mixes the processor clock
// into the stored seed and stores its last number back. The lock is held only
// to read and to write the seed.
int builtinRnd(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);
    if (!evaluateNumberArg(context, args, count, result))
        return 0;
    unsigned int stored = getRandomSeed();
    unsigned int seed = stored + static_cast<unsigned int>(std::clock() % 2147483647L);
    unsigned int rounds = stored % 100 + 10;
    int r = 0;
    for (unsigned int i = 0; i < rounds; ++i)
        r = rand_r(&seed);
    setRandomSeed(static_cast<unsigned int>(r));
    double x = r / 2147483648.0;

    char format[16];
    std::snprintf(format, sizeof format, "%%.%dlf", randomDecimals(result));
    char text[32];
    std::snprintf(text, sizeof text, format, x);
    result.setString(text);
    return 1;
}
