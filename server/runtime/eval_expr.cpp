#include "server/runtime/eval_expr.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "server/compiler/expr_chain.h"
#include "server/compiler/expr_codes.h"
#include "server/compiler/expr_compiler.h"
#include "server/compiler/expr_node.h"
#include "server/compiler/instruction.h"
#include "server/compiler/script_lexer.h"
#include "server/core/base/log.h"
#include "server/core/base/script_value.h"
#include "server/core/settings/script_settings.h"
#include "server/objects/attr_object.h"
#include "server/runtime/builtin_dispatch.h"
#include "server/runtime/local_slots.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

namespace {

// Operators nest as deep as the compiled chain does; a chain built from a
// very long flat text ("a+a+...+a") would otherwise recurse once per
// operator and could exhaust a worker's stack.
constexpr int kMaxEvaluationDepth = 2000;
thread_local int evaluationDepth = 0;

struct DepthGuard {
    DepthGuard() { ++evaluationDepth; }
    ~DepthGuard() { --evaluationDepth; }
    bool tooDeep() const { return evaluationDepth > kMaxEvaluationDepth; }
};

// Nesting left to the texts of an error page raised at any depth: message
// templates nest a few levels, an error template's expressions seldom more.
constexpr int kErrorTextRoom = 256;

cgiClass* outputOf(CScriptContext* context) {
    return context != nullptr ? context->output : nullptr;
}

int raise(CScriptContext* context, ErrorCode code, const char* extra = nullptr) {
    raiseScriptError(context, code, outputOf(context), extra, 0);
    return 0;
}

void traceLine(CScriptContext* context, const char* text) {
    add_log_file(static_cast<int>(context->logId), LOG_LEVEL_ERROR, text);
}

// Rounds half away from zero into a 32-bit integer; false when the value
// does not fit (or is not a number).
bool roundToInt32(double value, int& out) {
    if (std::isnan(value))
        return false;
    double rounded = value >= 0 ? std::floor(value + 0.5) : std::ceil(value - 0.5);
    if (rounded < static_cast<double>(INT_MIN) || rounded > static_cast<double>(INT_MAX))
        return false;
    out = static_cast<int>(rounded);
    return true;
}

bool isComparison(int code) {
    return code > 100;
}

}  // namespace

// ---------------------------------------------------------------- entry points

namespace {

// The root of a chain: remembered on the first node (prepareExprChain); a
// chain not prepared, or grown since, is walked to its end.
ExprNode* chainRoot(ExprNode* chain) {
    ExprNode* last = chain->last != nullptr ? chain->last : chain;
    while (last->next != nullptr)
        last = last->next;
    return last;
}

}  // namespace

int evaluateExpression(CScriptContext* context, ExprNode* chain, CScriptValue& value) {
    if (chain == nullptr)
        return 1;
    return evaluateExprTree(context, chainRoot(chain), value);
}

int findSubtreeStart(CScriptContext* context, ExprNode* node, ExprNode*& start) {
    // Left operands are followed in a loop; only right operands recurse.
    ExprNode* current = node;
    while (current != nullptr) {
        switch (current->kind) {
            case NODE_UNARY:
                current = current->prev;
                break;
            case NODE_BINARY: {
                ExprNode* rightStart = nullptr;
                if (!findSubtreeStart(context, current->prev, rightStart))
                    return 0;
                current = rightStart->prev;
                break;
            }
            case NODE_TERNARY: {
                ExprNode* thirdStart = nullptr;
                ExprNode* secondStart = nullptr;
                if (!findSubtreeStart(context, current->prev, thirdStart) ||
                    !findSubtreeStart(context, thirdStart->prev, secondStart))
                    return 0;
                current = secondStart->prev;
                break;
            }
            default:
                start = current;
                return 1;
        }
    }
    return 0;  // a malformed chain: an operator without its operands
}

namespace {

// The roots of a binary node's operands.
int binaryOperands(CScriptContext* context, ExprNode* node, ExprNode*& left, ExprNode*& right) {
    right = node->prev;
    if (node->left != nullptr) {
        left = node->left;
        return right != nullptr;
    }
    ExprNode* rightStart = nullptr;
    if (right == nullptr || !findSubtreeStart(context, right, rightStart))
        return 0;
    left = rightStart->prev;
    return left != nullptr;
}

int evaluateOperandNode(CScriptContext* context, ExprNode* node, CScriptValue& value) {
    int index = 0;
    if (node->child != nullptr) {
        CScriptValue indexValue;
        if (!evaluateExpression(context, node->child, indexValue))
            return 0;
        index = indexValue.asInt();
    }
    return evaluateLeaf(context, node, index, value);
}

int evaluateUnary(CScriptContext* context, ExprNode* node, CScriptValue& value) {
    if (node->prev == nullptr || !evaluateExprTree(context, node->prev, value))
        return 0;
    switch (node->opcode) {
        case OPR_NOT:
            value.setInt(value.isFalse() ? 1 : 0);
            return 1;
        case OPR_NEG:
            value.negate();
            return 1;
        case OPR_PLUS:
            value.promoteNumericText();
            return 1;
        default:
            return 0;
    }
}

// A number literal operand's remembered value; false for any other node.
bool preparedNumber(const ExprNode* node, double& number) {
    if (node->kind != NODE_OPERAND || node->operandKind != OPERAND_LITERAL ||
        node->child != nullptr || node->literalType != node->valueType + 1)
        return false;
    number = node->valueType == VT_INT ? node->literalInt : node->literalReal;
    return true;
}

bool isArithmetic(int code) {
    return isArithmeticOperator(code);
}

// The number of an arithmetic node whose operands are all numbers
// (evaluateNumberOnly); false, nothing changed, otherwise.
bool arithmeticNodeOnNumbers(CScriptContext* context, const ExprNode* node, double& number);

// An arithmetic node whose operands are all numbers (evaluateNumberOnly),
// its result given to the value; false, nothing changed, otherwise.
bool evaluateArithmeticOnNumbers(CScriptContext* context, const ExprNode* node,
                                 CScriptValue& value);

int evaluateBinary(CScriptContext* context, ExprNode* node, CScriptValue& value) {
    ExprNode* left = nullptr;
    ExprNode* right = nullptr;
    if (!binaryOperands(context, node, left, right))
        return 0;
    int code = node->opcode;
    if (isArithmetic(code) && evaluateArithmeticOnNumbers(context, node, value))
        return 1;
    if (!evaluateExprTree(context, left, value))
        return 0;
    if (code == OPR_AND) {
        if (value.isFalse()) {
            value.setInt(0);
            return 1;
        }
        CScriptValue rightValue;
        if (!evaluateExprTree(context, right, rightValue))
            return 0;
        value.setInt(rightValue.isFalse() ? 0 : 1);
        return 1;
    }
    if (code == OPR_OR) {
        if (!value.isFalse()) {
            value.setInt(1);
            return 1;
        }
        CScriptValue rightValue;
        if (!evaluateExprTree(context, right, rightValue))
            return 0;
        value.setInt(rightValue.isFalse() ? 0 : 1);
        return 1;
    }
    if (code == OPR_CONCAT)
        return appendOperand(context, value, right);
    // A number literal on the right is taken from its node: no value made,
    // evaluated and destroyed for it.
    double number = 0;
    if (isArithmetic(code) && preparedNumber(right, number)) {
        if (value.numberKind() == 0)
            return raise(context, ErrorCode::NOT_A_NUMBER);
        double result = 0;
        if (!realArithmetic(context, value.asDouble(), number, code, result))
            return 0;
        value.setDouble(result);
        return 1;
    }
    CScriptValue rightValue;
    if (!evaluateExprTree(context, right, rightValue))
        return 0;
    if (isComparison(code)) {
        value.setInt(applyComparison(context, value, rightValue, code));
        return 1;
    }
    return applyArithmetic(context, value, rightValue, code);
}

int evaluateInlineIf(CScriptContext* context, ExprNode* node, CScriptValue& value) {
    ExprNode* third = node->prev;
    if (node->left != nullptr && node->middle != nullptr && third != nullptr) {
        if (!evaluateExprTree(context, node->left, value))
            return 0;
        return evaluateExprTree(context, value.isFalse() ? third : node->middle, value);
    }
    ExprNode* thirdStart = nullptr;
    ExprNode* secondStart = nullptr;
    if (third == nullptr || !findSubtreeStart(context, third, thirdStart))
        return 0;
    ExprNode* second = thirdStart->prev;
    if (second == nullptr || !findSubtreeStart(context, second, secondStart))
        return 0;
    ExprNode* condition = secondStart->prev;
    if (condition == nullptr || !evaluateExprTree(context, condition, value))
        return 0;
    return evaluateExprTree(context, value.isFalse() ? third : second, value);
}

}  // namespace

ErrorTextEvaluationRoom::ErrorTextEvaluationRoom() : savedDepth_(evaluationDepth) {
    if (evaluationDepth > kMaxEvaluationDepth - kErrorTextRoom)
        evaluationDepth = kMaxEvaluationDepth - kErrorTextRoom;
}

ErrorTextEvaluationRoom::~ErrorTextEvaluationRoom() {
    evaluationDepth = savedDepth_;
}

int evaluateExprTree(CScriptContext* context, ExprNode* node, CScriptValue& value) {
    if (node == nullptr)
        return 0;
    DepthGuard depth;
    if (depth.tooDeep()) {
        traceLine(context, "Error: expression nested too deeply\n");
        return raise(context, ErrorCode::EXPRESSION_SYNTAX);
    }
    switch (node->kind) {
        case NODE_OPERAND:
            return evaluateOperandNode(context, node, value);
        case NODE_UNARY:
            return evaluateUnary(context, node, value);
        case NODE_BINARY:
            return evaluateBinary(context, node, value);
        case NODE_TERNARY:
            return evaluateInlineIf(context, node, value);
        default:
            return 1;
    }
}

// ---------------------------------------------------------------- arithmetic

int applyArithmetic(CScriptContext* context, CScriptValue& value, const CScriptValue& right,
                    int code) {
    if (code == OPR_CONCAT) {
        // Appended straight from the right value's buffer: should the left
        // text share it, appending gives the left one a buffer of its own
        // first, and the right value keeps the shared one alive meanwhile.
        value.appendText(right.asCString());
        return 1;
    }
    if (value.numberKind() == 0 || right.numberKind() == 0)
        return raise(context, ErrorCode::NOT_A_NUMBER);
    double result = 0;
    if (!realArithmetic(context, value.asDouble(), right.asDouble(), code, result))
        return 0;
    value.setDouble(result);
    return 1;
}

bool isTextLiteral(const ExprNode* node) {
    return node->kind == NODE_OPERAND && node->operandKind == OPERAND_LITERAL &&
           node->valueType == VT_STRING && node->child == nullptr;
}

int appendOperand(CScriptContext* context, CScriptValue& value, ExprNode* right) {
    // A text literal is appended from the compiled node as it stands: no
    // value made and freed for it on every evaluation.
    if (isTextLiteral(right)) {
        value.appendText(right->text);
        return 1;
    }
    // So is arithmetic on numbers only, as its number's text. Where the
    // general road would refuse to nest deeper, it is left to raise that.
    double number = 0;
    if (evaluationDepth < kMaxEvaluationDepth && arithmeticNodeOnNumbers(context, right, number)) {
        value.appendNumberText(number);
        return 1;
    }
    CScriptValue rightValue;
    if (!evaluateExprTree(context, right, rightValue))
        return 0;
    return applyArithmetic(context, value, rightValue, OPR_CONCAT);
}

namespace {

enum class ArithmeticFault { None, DivisionByZero, NotAnInteger, UnknownOperator };

// The numeric operators on two reals, without raising: the number-only
// road leaves a fault to the general one, which raises it.
ArithmeticFault arithmeticResult(double left, double right, int code, double& out) {
    switch (code) {
        case OPR_ADD:
            out = left + right;
            return ArithmeticFault::None;
        case OPR_SUB:
            out = left - right;
            return ArithmeticFault::None;
        case OPR_MUL:
            out = left * right;
            return ArithmeticFault::None;
        case OPR_DIV:
            if (right > -1e-20 && right < 1e-20)
                return ArithmeticFault::DivisionByZero;
            out = left / right;
            return ArithmeticFault::None;
        case OPR_MOD: {
            int leftInt = 0;
            int rightInt = 0;
            if (!roundToInt32(left, leftInt) || !roundToInt32(right, rightInt))
                return ArithmeticFault::NotAnInteger;
            if (rightInt == 0)
                return ArithmeticFault::DivisionByZero;
            // INT_MIN % -1 overflows in C; its remainder is 0.
            out = rightInt == -1 ? 0.0 : static_cast<double>(leftInt % rightInt);
            return ArithmeticFault::None;
        }
        case OPR_POW:
            out = std::pow(left, right);
            return ArithmeticFault::None;
        default:
            return ArithmeticFault::UnknownOperator;
    }
}

}  // namespace

int realArithmetic(CScriptContext* context, double left, double right, int code, double& out) {
    switch (arithmeticResult(left, right, code, out)) {
        case ArithmeticFault::None:
            return 1;
        case ArithmeticFault::DivisionByZero:
            return raise(context, ErrorCode::DIVISION_BY_ZERO);
        case ArithmeticFault::NotAnInteger:
            return raise(context, ErrorCode::NOT_A_NUMBER);
        default:
            return 0;
    }
}

namespace {

// The number a subtree gives when every operand in it is a number literal
// or a plain local variable holding a number and every operator is
// arithmetic: computed without a value made, copied or destroyed per
// operand. Which subtrees have that form is settled when the chain is
// prepared (ExprNode::numberOnlyLevels, at most kMaxNumberOnlyLevels deep),
// so a run checks no node's kind and only reads and computes. False, with
// nothing changed and nothing raised, when a variable is absent or holds no
// number, its read would not give the element as it is (`localsReadable`
// false), or the arithmetic faults; the general road then evaluates the
// subtree again and raises what there is to raise.
bool markedSubtreeNumber(CScriptContext* context, const ExprNode* node, bool localsReadable,
                         double& out);

// An operand inside a marked subtree: an operator below, a number literal
// (the only operand with a prepared literal type there) or a plain local
// name.
inline bool markedOperandNumber(CScriptContext* context, const ExprNode* node,
                                bool localsReadable, double& out) {
    if (node->kind == NODE_BINARY)
        return markedSubtreeNumber(context, node, localsReadable, out);
    if (node->literalType != 0) {
        out = node->valueType == VT_INT ? node->literalInt : node->literalReal;
        return true;
    }
    return localsReadable && readPlainLocalNumber(context, node, out);
}

bool markedSubtreeNumber(CScriptContext* context, const ExprNode* node, bool localsReadable,
                         double& out) {
    double left = 0;
    double right = 0;
    return markedOperandNumber(context, node->left, localsReadable, left) &&
           markedOperandNumber(context, node->prev, localsReadable, right) &&
           arithmeticResult(left, right, node->opcode, out) == ArithmeticFault::None;
}

// The number of a node marked for number-only arithmetic, leaving the
// context as the general road's operand reads leave it: no lookup failure
// pending. False for any other node: a prepared chain's arithmetic that is
// not marked holds an operand this road could never read (a text literal,
// a call, a scoped or indexed name) or nests too deep, and an unprepared
// one has no operand roots to follow.
bool arithmeticNodeOnNumbers(CScriptContext* context, const ExprNode* node, double& number) {
    if (node->kind != NODE_BINARY || node->numberOnlyLevels == 0 ||
        !markedSubtreeNumber(context, node, readsLocalElements(context), number))
        return false;
    context->lookupErrorOutOfRange = 0;
    context->lookupErrorIndex = 0;
    return true;
}

bool evaluateArithmeticOnNumbers(CScriptContext* context, const ExprNode* node,
                                 CScriptValue& value) {
    double number = 0;
    if (!arithmeticNodeOnNumbers(context, node, number))
        return false;
    value.setDouble(number);
    return true;
}

}  // namespace

bool evaluateChainOnNumbers(CScriptContext* context, ExprNode* chain, double& number) {
    return chain != nullptr && arithmeticNodeOnNumbers(context, chainRoot(chain), number);
}

// ---------------------------------------------------------------- comparison

int compareNumbers(double left, double right, int code) {
    switch (code) {
        case CMP_EQ:
        case CMP_EQS:
            return left == right;
        case CMP_NE:
        case CMP_NES:
            return left != right;
        case CMP_GT:
        case CMP_GTS:
            return left > right;
        case CMP_LT:
        case CMP_LTS:
            return left < right;
        case CMP_GTE:
        case CMP_GTES:
            return left >= right;
        case CMP_LTE:
        case CMP_LTES:
            return left <= right;
        default:
            return 0;
    }
}

int compareTexts(const char* left, const char* right, int code) {
    switch (code) {
        case CMP_CONTAINS:
            return std::strstr(left, right) != nullptr;
        case CMP_NOTCONTAIN:
            return std::strstr(left, right) == nullptr;
        default:
            break;
    }
    bool noCase = code == CMP_EQS || code == CMP_GTS || code == CMP_LTS || code == CMP_NES ||
                  code == CMP_GTES || code == CMP_LTES;
    int order = noCase ? strcasecmp(left, right) : std::strcmp(left, right);
    switch (code) {
        case CMP_EQ:
        case CMP_EQS:
            return order == 0;
        case CMP_NE:
        case CMP_NES:
            return order != 0;
        case CMP_GT:
        case CMP_GTS:
            return order > 0;
        case CMP_LT:
        case CMP_LTS:
            return order < 0;
        case CMP_GTE:
        case CMP_GTES:
            return order >= 0;
        case CMP_LTE:
        case CMP_LTES:
            return order <= 0;
        default:
            return 0;
    }
}

int applyComparison(CScriptContext*, const CScriptValue& left, const CScriptValue& right,
                    int code) {
    if (code != CMP_CONTAINS && code != CMP_NOTCONTAIN && left.numberKind() != 0 &&
        right.numberKind() != 0)
        return compareNumbers(left.asDouble(), right.asDouble(), code);
    vxstring leftText(left.asCString());
    vxstring rightText(right.asCString());
    return compareTexts(leftText, rightText, code);
}

// ---------------------------------------------------------------- operands

int evaluateLeaf(CScriptContext* context, ExprNode* node, int& index, CScriptValue& value) {
    // A failed lookup records why; clear what an earlier one left so that
    // a failing call is not reported as an index beyond an array.
    context->lookupErrorOutOfRange = 0;
    context->lookupErrorIndex = 0;
    // An operand whose own evaluation raised an error (the call around a
    // failed argument, the callee's parameter whose caller-side variable
    // failed) has been reported; an earlier, unrelated error of the request
    // does not count.
    const uint32_t raisedBefore = raisedErrorCount(context);
    int result = evaluateOperand(context, node, index, value);
    if (!result && failureUnreported(context, raisedBefore))
        reportUndefinedVariable(context, node);
    if (context->quoteDoubling && node->operandKind != OPERAND_LITERAL &&
        node->operandKind != OPERAND_CALL && value.type() == VT_STRING) {
        vxstring text(value.asCString());
        text.strSubstitute("'", "''");
        value.setString(text);
    }
    return result;
}

int evaluateOperand(CScriptContext* context, ExprNode* node, int& index, CScriptValue& value) {
    switch (node->operandKind) {
        case OPERAND_LITERAL: {
            const char* text = node->text;
            const bool read = node->literalType == node->valueType + 1;
            if (node->valueType == VT_INT)
                value.setInt(read ? node->literalInt : readLiteralInt(text));
            else if (node->valueType == VT_STRING)
                value.setString(text);
            else
                value.setDouble(read ? node->literalReal : readLiteralNumber(text));
            return 1;
        }
        case OPERAND_VARIABLE:
            return readVariable(context, node, index, value);
        case OPERAND_CALL:
            if (node->path == nullptr)
                return dispatchBuiltinCall(context, node, value);
            return callObjectMethod(context, node, value);
        default:
            return 1;
    }
}

namespace {

// The Java call of a wrapper: the argument chains in order, evaluated by the
// wrapper in this context, and the method name ("init" constructs the Java
// object and gives 1 or 0).
int callJavaMethod(CScriptContext* context, CZarvObject* wrapper, ExprNode* node,
                   CScriptValue& value) {
    return wrapper->callNamedMethod(context, node->text, node->args, node->argCount, value) ? 1 : 0;
}

}  // namespace

int callObjectMethod(CScriptContext* context, ExprNode* node, CScriptValue& value) {
    CObjectRef container;
    if (!getVariableContainer(context, node, container) || container.get() == nullptr)
        return 0;
    CZarvObject* object = container.get();
    if (object->kind() == 15 || object->kind() == 16)
        return 0;
    if (object->kind() == OBJ_JAVA_WRAPPER)
        return callJavaMethod(context, object, node, value);
    return object->callMethod(context, node, value) ? 1 : 0;
}

// ---------------------------------------------------------------- run-time text

int parseExpressionText(const char* text, ExprNode*& chain) {
    chain = nullptr;
    if (text == nullptr)
        return 0;
    if (text[0] == '#')
        ++text;
    std::unique_ptr<ScriptLexer> lexer(new (std::nothrow) ScriptLexer);
    if (!lexer)
        return 0;
    lexer->hashMode = 1;
    int parsed = parseExpression(*lexer, text);
    finishExpression(*lexer);
    if (!parsed || lexer->result == nullptr)
        return 0;
    chain = lexer->result;
    lexer->result = nullptr;
    return 1;
}

namespace {

// Frees a parsed chain however its evaluation ends: a script error raised
// as an exception (ThrowExceptionForZarvError) passes through here.
struct ChainOwner {
    ExprNode*& chain;
    ~ChainOwner() { freeExprChain(chain); }
};

// Parses and evaluates; the chain is freed again whatever happens (a text is
// parsed anew at each call).
int evaluateParsedText(CScriptContext* context, const char* text, CScriptValue& value) {
    ExprNode* chain = nullptr;
    if (!parseExpressionText(text, chain))
        return reportExpressionSyntaxError(context, text);
    ChainOwner owner{chain};
    return evaluateExpression(context, chain, value);
}

}  // namespace

int evaluateExpressionString(CScriptContext* context, const char* text, CScriptValue& value) {
    return evaluateParsedText(context, text != nullptr ? text : "", value);
}

int readCustomTagAttribute(CScriptContext* context, const char* text, CScriptValue& value) {
    ExprNode* chain = nullptr;
    if (!parseExpressionText(text, chain))
        return reportExpressionSyntaxError(context, text != nullptr ? text : "");
    ChainOwner owner{chain};
    return readParamValue(context, chain, context->customTagParams, value);
}

// ---------------------------------------------------------------- failures

int reportExpressionSyntaxError(CScriptContext* context, const char* text) {
    traceLine(context, "Error: Syntax error with ");
    traceLine(context, text != nullptr ? text : "");
    traceLine(context, "\n");
    setErrorFieldText(context, PredefinedName::EXPRESSION, text != nullptr ? text : "", 0);
    return raise(context, ErrorCode::EXPRESSION_SYNTAX);
}

namespace {

// Whether the variable has not been reported yet at this place (script,
// line) of the request; notes it as reported. A loop that misses a variable
// in every round (a form field the visitor left out) would otherwise write
// an error page and a log line per round.
bool firstFailureHere(CScriptContext* context, const vxstring& name) {
    std::string place(context->currentScript);
    place += '\n';
    place += std::to_string(context->currentInstruction != nullptr
                                ? context->currentInstruction->line
                                : 0);
    place += '\n';
    place += static_cast<const char*>(name);
    return context->rootContext()->reportedLookupFailures.insert(std::move(place)).second;
}

}  // namespace

void reportUndefinedVariable(CScriptContext* context, ExprNode* node) {
    // An evaluation that may fail (a by-reference argument that need not
    // exist) leaves nothing behind, not even a log line.
    if (context->errorsSuppressed)
        return;
    if (context->root != nullptr && context->root->quietLookups) {
        stopRequestQuietly(context);
        return;
    }
    // While an error is being shown its error template runs: a variable the
    // template lacks is no new error, and its report would rewrite the ERROR
    // fields the template shows.
    for (CScriptContext* c = context; c != nullptr; c = c->caller) {
        if (c->inErrorHandling)
            return;
    }
    // Read why the lookup failed before ERROR is written: storing VARNAME
    // performs lookups of its own.
    bool outOfRange = context->lookupErrorOutOfRange != 0;
    int failedIndex = context->lookupErrorIndex;
    vxstring name;
    formatVariableName(context, node, name);
    // A repeat is shown and logged no more. Thrown errors are control flow
    // (each round's kelCatch runs), so a repeat is still thrown, unlogged.
    const bool first = firstFailureHere(context, name);
    if (!first && !scriptSettings.ThrowExceptionForZarvError) {
        stopRequestQuietly(context);
        return;
    }
    setErrorFieldText(context, PredefinedName::VARNAME, name, 0);
    if (outOfRange) {
        char number[32];
        std::snprintf(number, sizeof number, "%d", failedIndex);
        vxstring message("Error: Trying to refer index (");
        message += number;
        message += ") which is larger than the array size for variable ";
        message += name;
        if (first) {
            traceLine(context, message);
            traceLine(context, "\n");
        }
        raise(context, ErrorCode::ARRAY_INDEX_RANGE, message);
        return;
    }
    if (first) {
        vxstring message("Error: Trying to refer to undefined variable ");
        message += name;
        traceLine(context, message);
        traceLine(context, "\n");
    }
    raise(context, ErrorCode::VARIABLE_UNDEFINED);
}
