// Expression evaluation: a compiled postfix chain of ExprNode records is
// computed in a run context into one value.
//
// Arithmetic always gives a real number, comparisons and logical operators
// the integers 1 and 0, "&" a text. Every failure has been raised as a
// script error (unless lookups are quiet or errors suppressed) before 0 is
// returned; raising may throw ZarvThrowedException instead.
#pragma once

class CScriptContext;
class CScriptValue;
struct ExprNode;

// Evaluates a compiled expression chain into value. An absent chain succeeds
// and leaves the value untouched; 0 when the evaluation fails (the failure
// has been raised as a script error unless errors are suppressed).
int evaluateExpression(CScriptContext* context, ExprNode* chain, CScriptValue& value);

// The number a whole chain gives when it is arithmetic on number literals
// and plain local variables holding numbers (what evaluateExpression would
// give as a real); false, with nothing changed and nothing raised, for any
// other chain.
bool evaluateChainOnNumbers(CScriptContext* context, ExprNode* chain, double& number);

// Evaluates the subtree whose root is `node`.
int evaluateExprTree(CScriptContext* context, ExprNode* node, CScriptValue& value);

// Error handling evaluates texts of its own (the message file's templates,
// the page's error template) while the failed evaluation can still be on the
// stack, as deep as the nesting limit when that limit was the failure. For
// the length of this scope the nesting count leaves those evaluations a fixed
// room below the limit; the stack under them stays in use, so the room is
// kept small rather than the whole limit again.
class ErrorTextEvaluationRoom {
public:
    ErrorTextEvaluationRoom();
    ~ErrorTextEvaluationRoom();
    ErrorTextEvaluationRoom(const ErrorTextEvaluationRoom&) = delete;
    ErrorTextEvaluationRoom& operator=(const ErrorTextEvaluationRoom&) = delete;

private:
    int savedDepth_;
};

// The first node of the subtree rooted at `node` (an operand is its own start).
int findSubtreeStart(CScriptContext* context, ExprNode* node, ExprNode*& start);

// evaluateOperand, then the failure report and the quote doubling of
// variable texts while quoteDoubling is set.
int evaluateLeaf(CScriptContext* context, ExprNode* node, int& index, CScriptValue& value);

// A literal, a variable read at `index`, or a call.
int evaluateOperand(CScriptContext* context, ExprNode* node, int& index, CScriptValue& value);

// "&" and the numeric operators on value (left) and right; 0 on 11012/10240.
int applyArithmetic(CScriptContext* context, CScriptValue& value, const CScriptValue& right,
                    int code);
// "&" of the value (left) and the subtree rooted at `right`.
int appendOperand(CScriptContext* context, CScriptValue& value, ExprNode* right);
// A text literal operand, which appendOperand takes straight from the node.
bool isTextLiteral(const ExprNode* node);
// The numeric operators on two reals; 0 after raising 10240 or 11012, or for
// an unknown code.
int realArithmetic(CScriptContext* context, double left, double right, int code, double& out);
// 1 when `left code right` holds.
int applyComparison(CScriptContext* context, const CScriptValue& left, const CScriptValue& right,
                    int code);
int compareNumbers(double left, double right, int code);
int compareTexts(const char* left, const char* right, int code);

// A method call: the object named by the call's path gets the call.
int callObjectMethod(CScriptContext* context, ExprNode* node, CScriptValue& value);

// A text that is one expression, or a double-quoted text holding
// expressions between "#" characters.
int evaluateExpressionText(CScriptContext* context, const char* text, CScriptValue& value);
// The text as one expression (a leading "#" is skipped).
int evaluateExpressionString(CScriptContext* context, const char* text, CScriptValue& value);
// The text names a variable that is read from the context's customTagParams.
int readCustomTagAttribute(CScriptContext* context, const char* text, CScriptValue& value);

// Logs the text, sets ERROR.EXPRESSION and raises 11010; returns 0.
int reportExpressionSyntaxError(CScriptContext* context, const char* text);
// The report of a failed operand: 10810, or 12120 for an index beyond the
// array, with its log line, once per variable and place of the request (a
// repeat stops the request quietly, or is thrown unlogged when errors are
// thrown); a quiet stop while the root's lookups are quiet (kelvarexistcheck
// Off), and nothing while errors are suppressed or an error is being shown.
void reportUndefinedVariable(CScriptContext* context, ExprNode* node);

// Parses a text (a leading "#" skipped) in "#" mode into a chain that the
// caller frees with freeExprChain; 0 (chain null) when it is no expression.
int parseExpressionText(const char* text, ExprNode*& chain);
