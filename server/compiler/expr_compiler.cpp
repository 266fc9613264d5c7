#include "server/compiler/expr_compiler.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "server/compiler/builtin_names.h"
#include "server/compiler/expr_chain.h"

namespace {

// Scope byte of a reference whose path has begun: keeps a later "shared" or
// "Caller" from being read as a scope word. Only parse-time; never stored.
constexpr int kPathMarker = 0xFF;

int lowerExprAscii(int c) {
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

bool equalsNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (lowerExprAscii(static_cast<unsigned char>(*a)) !=
            lowerExprAscii(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
    return *a == *b;
}

bool isText(const vxstring& s, const char* text) {
    return std::strcmp(s, text) == 0;
}

// The grammar reads every token as a value, quotes kept.
int readNext(ScriptLexer& lexer, const char* source, int& code, vxstring& text) {
    code = readValue(lexer, source, 1, text);
    return code;
}

// After an operator or "(" the text must go on.
int readAfterPush(ScriptLexer& lexer, const char* source, int& code, vxstring& text) {
    return readNext(lexer, source, code, text) != TOK_END;
}

// ---- The operator stack -------------------------------------------------
//
// Entries are operands, operators not yet applied, open parentheses and
// group nodes. A group heads, through `next`, a piece of chain already in
// postfix order; its `prev` points at the piece's last node so that groups
// join in constant time (a flat a+a+...+a of any length stays linear).

bool isPendingOperator(const ExprNode* node) {
    return node->kind == NODE_UNARY || node->kind == NODE_BINARY || node->kind == NODE_TERNARY;
}

bool isValueEntry(const ExprNode* node) {
    return node->kind == NODE_OPERAND || node->kind == NODE_GROUP;
}

// Moves an entry to the end of a group: a group contributes its members and
// its shell is deleted; any other node is linked in itself.
void addToGroup(ExprNode* group, ExprNode* entry) {
    ExprNode* first = entry;
    ExprNode* last = entry;
    if (entry->kind == NODE_GROUP) {
        first = entry->next;
        last = entry->prev;
        entry->next = nullptr;
        entry->prev = nullptr;
        delete entry;
        if (first == nullptr) {
            return;
        }
    } else {
        entry->next = nullptr;
    }
    if (group->next == nullptr) {
        group->next = first;
        first->prev = nullptr;
    } else {
        group->prev->next = first;
        first->prev = group->prev;
    }
    group->prev = last;
}

// Frees an entry together with the piece a group heads.
void freeEntry(ExprNode* entry) {
    if (entry->kind == NODE_GROUP) {
        freeExprChain(entry->next);
        entry->prev = nullptr;
    }
    deleteExprNode(entry);
}

// Removes the entries from..to (inclusive) and closes the stack up.
void removeEntries(ScriptLexer& lexer, int from, int to) {
    int count = to - from + 1;
    for (int i = to + 1; i < lexer.stackCount; ++i) {
        lexer.stack[i - count] = lexer.stack[i];
    }
    lexer.stackCount -= count;
    for (int i = lexer.stackCount; i < lexer.stackCount + count; ++i) {
        lexer.stack[i] = nullptr;
    }
}

// Applies the operator at position i: a new group of its operands (none to
// the left for a unary operator, one for a binary, two for the inline if), the
// entry after it, and the operator itself, in the place of the leftmost entry
// used. An operand that is missing or is no value marks the expression as
// malformed; the entries are grouped all the same, so that every reduction
// makes progress and everything stays owned.
void reduceAt(ScriptLexer& lexer, int i) {
    ExprNode* op = lexer.stack[i];
    int leftCount = op->kind == NODE_UNARY ? 0 : op->kind == NODE_BINARY ? 1 : 2;
    int first = i - leftCount;
    if (first < 0) {
        first = 0;
        lexer.exprFailed = 1;
    }
    int last = i + 1 < lexer.stackCount ? i + 1 : i;
    if (last == i) {
        lexer.exprFailed = 1;  // no operand after the operator
    }
    for (int j = first; j <= last; ++j) {
        if (j != i && !isValueEntry(lexer.stack[j])) {
            lexer.exprFailed = 1;
        }
    }
    ExprNode* group = new (std::nothrow) ExprNode;
    if (group == nullptr) {
        lexer.exprFailed = 1;
        for (int j = first; j <= last; ++j) {
            freeEntry(lexer.stack[j]);
        }
        removeEntries(lexer, first, last);
        return;
    }
    group->kind = NODE_GROUP;
    for (int j = first; j <= last; ++j) {
        if (j != i) {
            addToGroup(group, lexer.stack[j]);
        }
    }
    addToGroup(group, op);
    lexer.stack[first] = group;
    if (last > first) {
        removeEntries(lexer, first + 1, last);
    }
}

// Index of the topmost operator above the nearest open parenthesis whose
// precedence is at least `minPrecedence`; -1 when there is none. With
// `acrossParens` the scan goes down to the bottom of the stack.
int findReducible(const ScriptLexer& lexer, int minPrecedence, bool acrossParens) {
    for (int j = lexer.stackCount - 1; j >= 0; --j) {
        const ExprNode* entry = lexer.stack[j];
        if (entry->kind == NODE_OPEN && !acrossParens) {
            return -1;
        }
        if (isPendingOperator(entry) && entry->precedence >= minPrecedence) {
            return j;
        }
    }
    return -1;
}

// Room for one more entry on the stack, which grows by doubling; false at
// the limit or when memory runs out.
bool roomOnStack(ScriptLexer& lexer) {
    if (lexer.stackCount < lexer.stackCapacity) {
        return true;
    }
    if (lexer.stackCapacity >= EXPR_STACK_SIZE) {
        return false;
    }
    int capacity = lexer.stackCapacity == 0 ? 16 : lexer.stackCapacity * 2;
    capacity = capacity < EXPR_STACK_SIZE ? capacity : EXPR_STACK_SIZE;
    ExprNode** grown = new (std::nothrow) ExprNode*[capacity]();
    if (grown == nullptr) {
        return false;
    }
    std::copy(lexer.stack, lexer.stack + lexer.stackCount, grown);
    delete[] lexer.stack;
    lexer.stack = grown;
    lexer.stackCapacity = capacity;
    return true;
}

int putOnTop(ScriptLexer& lexer, ExprNode* node) {
    if (!roomOnStack(lexer)) {
        freeEntry(node);
        lexer.exprFailed = 1;
        return 0;
    }
    lexer.stack[lexer.stackCount++] = node;
    return 1;
}

// ")": every operator down to the nearest "(" is reduced, whatever its
// precedence; the "(" is deleted and the entry above it takes its place as a
// group.
int closeParenthesis(ScriptLexer& lexer) {
    int open = -1;
    for (;;) {
        open = -1;
        int reducible = -1;
        for (int j = lexer.stackCount - 1; j >= 0; --j) {
            if (lexer.stack[j]->kind == NODE_OPEN) {
                open = j;
                break;
            }
            if (reducible < 0 && isPendingOperator(lexer.stack[j])) {
                reducible = j;
            }
        }
        if (open < 0) {
            lexer.exprFailed = 1;  // no "(" to close
            return 0;
        }
        if (reducible < 0) {
            break;
        }
        reduceAt(lexer, reducible);
    }
    deleteExprNode(lexer.stack[open]);
    removeEntries(lexer, open, open);
    int above = lexer.stackCount - open;
    if (above > 1) {
        lexer.exprFailed = 1;  // more than one value between the parentheses
    }
    if (above == 1 && lexer.stack[open]->kind == NODE_OPERAND) {
        ExprNode* group = new (std::nothrow) ExprNode;
        if (group == nullptr) {
            lexer.exprFailed = 1;
            return 0;
        }
        group->kind = NODE_GROUP;
        addToGroup(group, lexer.stack[open]);
        lexer.stack[open] = group;
    }
    return 1;
}

// ---- Paths ----------------------------------------------------------------

bool pathMayGrow(const VarPathPart* path) {
    return path == nullptr || path->kind == SCOPE_MEMBER || path->kind == SCOPE_PARAM ||
           path->kind == SCOPE_ERROR;
}

// Appends a part after `tail` (null: the path is empty), keeping the tail.
void linkPart(VarPathPart*& path, VarPathPart*& tail, VarPathPart* part) {
    if (path == nullptr) {
        path = part;
    } else {
        if (tail == nullptr) {
            tail = path;
            while (tail->next != nullptr) {
                tail = tail->next;
            }
        }
        tail->next = part;
    }
    tail = part;
}

VarPathPart* newPathPart(const VarPathPart* path, const char* name) {
    VarPathPart* part = new (std::nothrow) VarPathPart;
    if (part == nullptr) {
        return nullptr;
    }
    initVarPathPart(part);
    part->name = name;
    part->kind = path == nullptr ? varScopeOfName(name) : SCOPE_MEMBER;
    return part;
}

// appendVarPathName with a tail pointer, so that a long path is built in
// linear time.
int appendPathName(VarPathPart*& path, VarPathPart*& tail, const char* name, ExprNode* index) {
    if (!pathMayGrow(path)) {
        return 0;
    }
    VarPathPart* part = newPathPart(path, name);
    if (part == nullptr) {
        return 0;
    }
    part->index = index;
    linkPart(path, tail, part);
    return 1;
}

int appendPathCall(VarPathPart*& path, VarPathPart*& tail, const char* name, ExprNode** args,
                   int argCount) {
    if (!pathMayGrow(path)) {
        return 0;
    }
    VarPathPart* part = newPathPart(path, name);
    if (part == nullptr) {
        return 0;
    }
    part->kind = SCOPE_MEMBER;
    part->args = args;
    part->argCount = argCount;
    linkPart(path, tail, part);
    return 1;
}

// ---- Argument lists ---------------------------------------------------------

void freeArgumentArray(ExprNode** args, int count) {
    for (int i = 0; i < count; ++i) {
        freeExprChain(args[i]);
    }
    delete[] args;
}

// The argument chains of one call while they are compiled.
struct ArgumentList {
    ExprNode** items = nullptr;
    int count = 0;
    int capacity = 0;

    ArgumentList() = default;
    ArgumentList(const ArgumentList&) = delete;
    ArgumentList& operator=(const ArgumentList&) = delete;
    ~ArgumentList() { release(); }

    bool add(ExprNode* chain) {
        if (count == capacity) {
            int grown = capacity == 0 ? 4 : capacity * 2;
            ExprNode** bigger = new (std::nothrow) ExprNode*[grown]();
            if (bigger == nullptr) {
                return false;
            }
            for (int i = 0; i < count; ++i) {
                bigger[i] = items[i];
            }
            delete[] items;
            items = bigger;
            capacity = grown;
        }
        items[count++] = chain;
        return true;
    }

    // Hands the array over; the list is empty afterwards.
    ExprNode** take() {
        ExprNode** taken = items;
        items = nullptr;
        count = capacity = 0;
        return taken;
    }

    void release() {
        freeArgumentArray(items, count);
        items = nullptr;
        count = capacity = 0;
    }
};

// Reads the arguments of a call (the current token is its "("), compiling
// each non-empty one on a nested lexer in the outer hash mode; leaves the
// closing ")" as the current token.
int compileArguments(ScriptLexer& lexer, const char* source, int methodId, int& code,
                     vxstring& text, ArgumentList& args) {
    vxstring argumentText;
    for (;;) {
        int passMode = PASS_IN;
        int more = collectArgumentText(lexer, methodId, source, code, text, argumentText, passMode);
        if (more == 0) {
            return 0;
        }
        ExprNode* chain = nullptr;
        if (!argumentText.empty()) {
            if (!compileNestedExpression(lexer.nestingDepth, lexer.hashMode, argumentText, chain)) {
                return 0;
            }
            chain->passMode = static_cast<unsigned char>(passMode);
        }
        if (!args.add(chain)) {
            freeExprChain(chain);
            return 0;
        }
        if (more == 2) {
            return 1;
        }
    }
}

// Whether a token can begin an operand (or name a path member): a number, a
// quoted text or a word. Anything else where an operand must stand (the end
// of the text, ")", "]", ",", "#", another operator, AND, OR, NOT) means the
// operand is missing: were it taken as a variable's name, the text would
// compile and fail only when it runs.
bool startsOperand(int code) {
    return code == TOK_IDENT || code == TOK_WORD || code == TOK_NUMBER || code == TOK_STRING;
}

// Pushes a plain operand: a number, a quoted text or a variable.
int pushPlainOperand(ScriptLexer& lexer, const vxstring& name, const VarPathPart* path) {
    if (classifyNumber(name) != 0) {
        if (!pushExprToken(lexer, name, OPERAND_LITERAL, NODE_OPERAND, 0, PREC_OPERAND)) {
            return 0;
        }
        setTopValueType(lexer, VT_DOUBLE);
        return 1;
    }
    if (isQuotedText(name)) {
        // Outer quotes off, each doubled quote turned into one.
        vxstring literal;
        const char* p = name;
        int n = name.length();
        for (int i = 1; i < n - 1; ++i) {
            literal += p[i];
            if (p[i] == '"' && i + 1 < n - 1 && p[i + 1] == '"') {
                ++i;
            }
        }
        if (!pushExprToken(lexer, literal, OPERAND_LITERAL, NODE_OPERAND, 0, PREC_OPERAND)) {
            return 0;
        }
        setTopValueType(lexer, VT_STRING);
        return 1;
    }
    if (path != nullptr && path->kind == SCOPE_CLIENT) {
        vxstring upper = name;
        upper.toUpperCase();
        return pushExprToken(lexer, upper, OPERAND_VARIABLE, NODE_OPERAND, 0, PREC_OPERAND);
    }
    return pushExprToken(lexer, name, OPERAND_VARIABLE, NODE_OPERAND, 0, PREC_OPERAND);
}

// Depth guard: every level of nesting passes through parseOrExpr.
struct NestingLevel {
    ScriptLexer& lexer;
    bool entered;
    explicit NestingLevel(ScriptLexer& l) : lexer(l), entered(l.nestingDepth < EXPR_MAX_DEPTH) {
        if (entered) {
            ++lexer.nestingDepth;
        } else {
            lexer.exprFailed = 1;
        }
    }
    ~NestingLevel() {
        if (entered) {
            --lexer.nestingDepth;
        }
    }
};

}  // namespace

// ---- The stack interface -------------------------------------------------

int pushExprToken(ScriptLexer& lexer, const char* text, int operandKind, int nodeKind, int opcode,
                  int precedence) {
    if (lexer.exprFailed) {
        return 0;
    }
    if (nodeKind == NODE_CLOSE) {
        return closeParenthesis(lexer);
    }
    ExprNode* node = new (std::nothrow) ExprNode;
    if (node == nullptr) {
        lexer.exprFailed = 1;
        return 0;
    }
    node->kind = nodeKind;
    node->operandKind = static_cast<unsigned char>(operandKind);
    node->opcode = opcode;
    node->precedence = precedence;
    if (text != nullptr && *text != 0) {
        node->text = text;
        if (node->text.empty()) {
            delete node;
            lexer.exprFailed = 1;
            return 0;
        }
    }
    if (nodeKind == NODE_BINARY || nodeKind == NODE_TERNARY) {
        for (int j = findReducible(lexer, precedence, false); j >= 0;
             j = findReducible(lexer, precedence, false)) {
            reduceAt(lexer, j);
        }
    }
    return putOnTop(lexer, node);
}

int finishExpression(ScriptLexer& lexer) {
    for (int j = findReducible(lexer, -1000, true); j >= 0; j = findReducible(lexer, -1000, true)) {
        reduceAt(lexer, j);
    }
    bool wellFormed = !lexer.exprFailed && lexer.stackCount == 1 && isValueEntry(lexer.stack[0]);
    lexer.exprFailed = 0;
    if (!wellFormed) {
        while (lexer.stackCount > 0) {
            freeEntry(lexer.stack[--lexer.stackCount]);
            lexer.stack[lexer.stackCount] = nullptr;
        }
        return 0;
    }
    ExprNode* entry = lexer.stack[0];
    lexer.stack[0] = nullptr;
    lexer.stackCount = 0;
    if (entry->kind == NODE_GROUP) {
        spliceExprChain(lexer.result, entry);
        entry->prev = nullptr;
        delete entry;
    } else {
        appendExprNode(lexer.result, entry);
    }
    prepareExprChain(lexer.result);
    return 1;
}

namespace {

ExprNode* topNode(ScriptLexer& lexer) {
    return lexer.stackCount > 0 ? lexer.stack[lexer.stackCount - 1] : nullptr;
}

}  // namespace

void setTopFunctionId(ScriptLexer& lexer, int functionId) {
    if (ExprNode* top = topNode(lexer)) {
        top->functionId = functionId;
    }
}

int setTopArguments(ScriptLexer& lexer, ExprNode** args, int count) {
    ExprNode* top = topNode(lexer);
    if (top == nullptr) {
        return 0;
    }
    for (int i = 0; i < top->argCount && top->args != nullptr; ++i) {
        freeExprChain(top->args[i]);
    }
    delete[] top->args;
    top->args = args;
    top->argCount = args != nullptr ? count : 0;
    return 1;
}

void setTopValueType(ScriptLexer& lexer, int valueType) {
    if (ExprNode* top = topNode(lexer)) {
        top->valueType = static_cast<unsigned char>(valueType);
    }
}

int setTopIndex(ScriptLexer& lexer, ExprNode* index) {
    ExprNode* top = topNode(lexer);
    if (top == nullptr) {
        return 0;
    }
    freeExprChain(top->child);
    top->child = index;
    return 1;
}

void setTopScope(ScriptLexer& lexer, int scope) {
    if (ExprNode* top = topNode(lexer)) {
        top->scope = static_cast<unsigned char>(scope);
    }
}

int setTopPath(ScriptLexer& lexer, VarPathPart* path) {
    ExprNode* top = topNode(lexer);
    if (top == nullptr) {
        return 0;
    }
    freeVarPath(top->path);
    top->path = path;
    return 1;
}

int varScopeOfName(const char* name) {
    static const struct {
        const char* word;
        int scope;
    } kScopeWords[] = {
        {"url", SCOPE_URL},       {"form", SCOPE_FORM},   {"variables", SCOPE_VARIABLES},
        {"client", SCOPE_CLIENT}, {"error", SCOPE_ERROR}, {"cookie", SCOPE_COOKIE},
        {"cgi", SCOPE_CGI},       {"Param", SCOPE_PARAM},
    };
    const char* n = name ? name : "";
    for (const auto& entry : kScopeWords) {
        if (equalsNoCase(n, entry.word)) {
            return entry.scope;
        }
    }
    return SCOPE_MEMBER;
}

int appendVarPathName(VarPathPart*& path, const char* name, ExprNode* index) {
    VarPathPart* tail = nullptr;
    return appendPathName(path, tail, name, index);
}

int appendVarPathCall(VarPathPart*& path, const char* name, ExprNode** args, int argCount) {
    VarPathPart* tail = nullptr;
    return appendPathCall(path, tail, name, args, argCount);
}

// ---- The grammar --------------------------------------------------------------

int parseExpression(ScriptLexer& lexer, const char* source) {
    source = source ? source : "";
    lexer.exprFailed = 0;
    vxstring text;
    int code = TOK_END;
    readNext(lexer, source, code, text);
    int ok = parseOrExpr(lexer, source, code, text);
    if (ok && code != TOK_END && !isText(text, "#")) {
        ok = 0;  // text left over after the expression
    }
    return ok && !lexer.exprFailed;
}

namespace {

// The operator that parseOrExpr takes after a complete operand of any level
// (this is how '(a + b) * 2 = c' goes on after its parenthesised part); 0
// for any other token.
int orLevelOperator(int code, const vxstring& text, int& kind, int& precedence) {
    kind = NODE_BINARY;
    if (code == TOK_END) {
        return 0;
    }
    if (code == TOK_OR) {
        precedence = PREC_OR;
        return OPR_OR;
    }
    static const struct {
        const char* spelling;
        int opcode;
        int precedence;
    } kOperators[] = {
        {"+", OPR_ADD, PREC_ADDITIVE},
        {"-", OPR_SUB, PREC_ADDITIVE},
        {"&", OPR_CONCAT, PREC_ADDITIVE},
        {"*", OPR_MUL, PREC_MULTIPLICATIVE},
        {"/", OPR_DIV, PREC_MULTIPLICATIVE},
        {"%", OPR_MOD, PREC_MULTIPLICATIVE},
        {"^", OPR_POW, PREC_POW},
    };
    for (const auto& entry : kOperators) {
        if (isText(text, entry.spelling)) {
            precedence = entry.precedence;
            return entry.opcode;
        }
    }
    if (equalsNoCase(text, "mod")) {
        precedence = PREC_MULTIPLICATIVE;
        return OPR_MOD;
    }
    int comparison = comparisonCodeOf(text);
    if (comparison != 0) {
        precedence = PREC_COMPARE;
        return comparison;
    }
    return 0;
}

int additiveOperator(const vxstring& text) {
    if (isText(text, "+"))
        return OPR_ADD;
    if (isText(text, "-"))
        return OPR_SUB;
    if (isText(text, "&"))
        return OPR_CONCAT;
    return 0;
}

int multiplicativeOperator(const vxstring& text, int& precedence) {
    precedence = PREC_MULTIPLICATIVE;
    if (isText(text, "*"))
        return OPR_MUL;
    if (isText(text, "/"))
        return OPR_DIV;
    if (isText(text, "%") || equalsNoCase(text, "mod"))
        return OPR_MOD;
    if (isText(text, "^")) {
        precedence = PREC_POW;
        return OPR_POW;
    }
    return 0;
}

int pushOperator(ScriptLexer& lexer, int kind, int opcode, int precedence) {
    return pushExprToken(lexer, "", 0, kind, opcode, precedence);
}

int pushOpen(ScriptLexer& lexer) {
    return pushOperator(lexer, NODE_OPEN, OPR_OPEN, PREC_PAREN);
}
int pushClose(ScriptLexer& lexer) {
    return pushOperator(lexer, NODE_CLOSE, OPR_CLOSE, PREC_PAREN);
}

// The inline if; the current token is "if".
int parseInlineIf(ScriptLexer& lexer, const char* source, int& code, vxstring& text) {
    readNext(lexer, source, code, text);
    if (!isText(text, "(") || !readAfterPush(lexer, source, code, text)) {
        return 0;
    }
    if (!pushOpen(lexer) || !pushOpen(lexer) || !parseOrExpr(lexer, source, code, text)) {
        return 0;  // the condition
    }
    if (!pushClose(lexer) || !isText(text, ",") || !readAfterPush(lexer, source, code, text)) {
        return 0;
    }
    if (!pushOpen(lexer) || !parseOrExpr(lexer, source, code, text)) {
        return 0;  // the first value
    }
    if (!isText(text, ",") || !pushClose(lexer) ||
        !pushOperator(lexer, NODE_TERNARY, OPR_IIF, PREC_IIF) ||
        !readAfterPush(lexer, source, code, text)) {
        return 0;
    }
    if (!pushOpen(lexer) || !parseOrExpr(lexer, source, code, text)) {
        return 0;  // the second value
    }
    if (!isText(text, ")") || !pushClose(lexer) || !pushClose(lexer)) {
        return 0;
    }
    readNext(lexer, source, code, text);
    return 1;
}

// "(", an expression, ")"; the current token is the "(".
int parseParenthesised(ScriptLexer& lexer, const char* source, int& code, vxstring& text) {
    if (!pushOpen(lexer) || !readAfterPush(lexer, source, code, text) ||
        !parseOrExpr(lexer, source, code, text)) {
        return 0;
    }
    if (!isText(text, ")") || !pushClose(lexer)) {
        return 0;
    }
    readNext(lexer, source, code, text);
    return 1;
}

}  // namespace

// Runs as a loop: each operator pushed reduces the one before it, so a long
// flat expression needs neither stack entries nor C stack.
int parseOrExpr(ScriptLexer& lexer, const char* source, int& code, vxstring& text) {
    NestingLevel level(lexer);
    if (!level.entered) {
        return 0;
    }
    for (;;) {
        if (!parseAndExpr(lexer, source, code, text)) {
            return 0;
        }
        int kind = NODE_BINARY;
        int precedence = 0;
        int opcode = orLevelOperator(code, text, kind, precedence);
        if (opcode == 0) {
            return 1;
        }
        if (!pushOperator(lexer, kind, opcode, precedence) ||
            !readAfterPush(lexer, source, code, text)) {
            return 0;
        }
    }
}

int parseAndExpr(ScriptLexer& lexer, const char* source, int& code, vxstring& text) {
    for (;;) {
        if (!parseNotExpr(lexer, source, code, text)) {
            return 0;
        }
        if (code != TOK_AND) {
            return 1;
        }
        if (!pushOperator(lexer, NODE_BINARY, OPR_AND, PREC_AND) ||
            !readAfterPush(lexer, source, code, text)) {
            return 0;
        }
    }
}

// One NOT only: 'NOT NOT a' does not compile.
int parseNotExpr(ScriptLexer& lexer, const char* source, int& code, vxstring& text) {
    if (isText(text, "!") || code == TOK_NOT) {
        if (!pushOperator(lexer, NODE_UNARY, OPR_NOT, PREC_NOT) ||
            !readAfterPush(lexer, source, code, text)) {
            return 0;
        }
    }
    return parseCondition(lexer, source, code, text);
}

int parseCondition(ScriptLexer& lexer, const char* source, int& code, vxstring& text) {
    if (isText(text, "(")) {
        return parseParenthesised(lexer, source, code, text);
    }
    return parseComparison(lexer, source, code, text);
}

// One comparison; a second one is taken up by parseOrExpr.
int parseComparison(ScriptLexer& lexer, const char* source, int& code, vxstring& text) {
    if (!parseAdditive(lexer, source, code, text)) {
        return 0;
    }
    int comparison = code != TOK_END ? comparisonCodeOf(text) : 0;
    if (comparison == 0) {
        return 1;
    }
    if (!pushOperator(lexer, NODE_BINARY, comparison, PREC_COMPARE) ||
        !readAfterPush(lexer, source, code, text)) {
        return 0;
    }
    return parseAdditive(lexer, source, code, text);
}

int parseAdditive(ScriptLexer& lexer, const char* source, int& code, vxstring& text) {
    for (;;) {
        if (!parseMultiplicative(lexer, source, code, text)) {
            return 0;
        }
        int opcode = additiveOperator(text);
        if (opcode == 0) {
            return 1;
        }
        if (!pushOperator(lexer, NODE_BINARY, opcode, PREC_ADDITIVE) ||
            !readAfterPush(lexer, source, code, text)) {
            return 0;
        }
    }
}

int parseMultiplicative(ScriptLexer& lexer, const char* source, int& code, vxstring& text) {
    for (;;) {
        if (!parseUnary(lexer, source, code, text)) {
            return 0;
        }
        int precedence = 0;
        int opcode = multiplicativeOperator(text, precedence);
        if (opcode == 0) {
            return 1;
        }
        if (!pushOperator(lexer, NODE_BINARY, opcode, precedence) ||
            !readAfterPush(lexer, source, code, text)) {
            return 0;
        }
    }
}

// One sign only.
int parseUnary(ScriptLexer& lexer, const char* source, int& code, vxstring& text) {
    int opcode = isText(text, "+") ? OPR_PLUS : isText(text, "-") ? OPR_NEG : 0;
    if (opcode != 0) {
        if (!pushOperator(lexer, NODE_UNARY, opcode, PREC_SIGN) ||
            !readAfterPush(lexer, source, code, text)) {
            return 0;
        }
    }
    return parsePrimary(lexer, source, code, text);
}

int parsePrimary(ScriptLexer& lexer, const char* source, int& code, vxstring& text) {
    if (isText(text, "(")) {
        return parseParenthesised(lexer, source, code, text);
    }
    if (equalsNoCase(text, "if")) {
        return parseInlineIf(lexer, source, code, text);
    }
    return parseOperandExpr(lexer, source, code, text);
}

int parseOperandExpr(ScriptLexer& lexer, const char* source, int& code, vxstring& text) {
    int scope = 0;
    VarPathPart* path = nullptr;
    if (!parseOperand(lexer, source, code, text, scope, path)) {
        freeVarPath(path);
        return 0;
    }
    if (path != nullptr && !setTopPath(lexer, path)) {
        freeVarPath(path);
        return 0;
    }
    if (scope == SCOPE_SHARED || scope == SCOPE_CALLER) {
        setTopScope(lexer, scope);
    }
    return 1;
}

// One operand with its path. A name followed by "." or by a call or subscript
// and "." becomes a path member and the next name is read in the same loop,
// so a long path costs no stack.
int parseOperand(ScriptLexer& lexer, const char* source, int& code, vxstring& text, int& scope,
                 VarPathPart*& path) {
    VarPathPart* tail = nullptr;
    vxstring name;
    for (;;) {
        if (!startsOperand(code)) {
            return 0;
        }
        name = text;
        readNext(lexer, source, code, text);

        if (isText(text, "(")) {  // a call
            int id = 0;
            if (path == nullptr) {
                id = lookupBuiltinFunction(name);
                if (id == 0) {
                    return 0;
                }
            } else {
                id = lookupXmlNodeMethod(name);
                if (id == 0) {
                    id = lookupObjectMethod(name);
                }
            }
            ArgumentList args;
            if (!compileArguments(lexer, source, id, code, text, args)) {
                return 0;
            }
            readNext(lexer, source, code, text);
            if (isText(text, ".")) {
                int count = args.count;
                ExprNode** taken = args.take();
                if (!appendPathCall(path, tail, name, taken, count)) {
                    freeArgumentArray(taken, count);
                    return 0;
                }
                if (scope == 0) {
                    scope = kPathMarker;
                }
                readNext(lexer, source, code, text);
                continue;
            }
            if (!pushExprToken(lexer, name, OPERAND_CALL, NODE_OPERAND, 0, PREC_OPERAND)) {
                return 0;
            }
            setTopFunctionId(lexer, id);
            int count = args.count;
            ExprNode** taken = args.take();
            if (!setTopArguments(lexer, taken, count)) {
                freeArgumentArray(taken, count);
                return 0;
            }
            return 1;
        }

        if (isText(text, ".")) {  // a member
            if (scope == 0 && equalsNoCase(name, "shared")) {
                scope = SCOPE_SHARED;
            } else if (scope == 0 && equalsNoCase(name, "Caller")) {
                scope = SCOPE_CALLER;
            } else {
                if (scope == 0) {
                    scope = kPathMarker;
                }
                if (!appendPathName(path, tail, name, nullptr)) {
                    return 0;
                }
            }
            readNext(lexer, source, code, text);
            continue;
        }

        if (isText(text, "[")) {  // a subscript
            if (!isIdentifierText(name)) {
                return 0;
            }
            vxstring subscript;
            if (!collectSubscriptText(lexer, source, code, text, subscript)) {
                return 0;
            }
            readNext(lexer, source, code, text);
            if (subscript.isBlank()) {
                if (!pushExprToken(lexer, name, OPERAND_VARIABLE, NODE_OPERAND, 0, PREC_OPERAND)) {
                    return 0;
                }
                setTopValueType(lexer, VT_EMPTY_SUBSCRIPT);
                return 1;
            }
            ExprNode* index = nullptr;
            if (!compileNestedExpression(lexer.nestingDepth, 0, subscript, index)) {
                return 0;
            }
            if (isText(text, ".")) {
                if (!appendPathName(path, tail, name, index)) {
                    freeExprChain(index);
                    return 0;
                }
                if (scope == 0) {
                    scope = kPathMarker;
                }
                readNext(lexer, source, code, text);
                continue;
            }
            if (!pushExprToken(lexer, name, OPERAND_VARIABLE, NODE_OPERAND, 0, PREC_OPERAND)) {
                freeExprChain(index);
                return 0;
            }
            setTopIndex(lexer, index);
            return 1;
        }

        if (isText(text, ":")) {  // a qualified name such as 'ns:tag'
            vxstring qualified = name;
            qualified += ':';
            if (readNext(lexer, source, code, text) == TOK_END) {
                return 0;
            }
            qualified += text;
            text = qualified;
            continue;
        }

        return pushPlainOperand(lexer, name, path);
    }
}

int collectArgumentText(ScriptLexer& lexer, int methodId, const char* source, int& code,
                        vxstring& text, vxstring& argumentText, int& passMode) {
    int savedHashMode = lexer.hashMode;
    lexer.hashMode = -1;
    argumentText.clear();
    passMode = PASS_IN;
    int depth = 0;
    int result = 0;
    bool first = true;
    while (readNext(lexer, source, code, text) != TOK_END) {
        if (first && methodId == 0) {
            int mode = equalsNoCase(text, "in")      ? PASS_IN
                       : equalsNoCase(text, "out")   ? PASS_OUT
                       : equalsNoCase(text, "inout") ? PASS_INOUT
                                                     : 0;
            if (mode != 0) {
                passMode = mode;
                first = false;
                continue;
            }
        }
        first = false;
        if (depth == 0 && isText(text, ",")) {
            result = 1;
            break;
        }
        if (depth == 0 && isText(text, ")")) {
            result = 2;
            break;
        }
        if (isText(text, "(")) {
            ++depth;
        } else if (isText(text, ")")) {
            --depth;
        }
        argumentText += lexer.leadingSpace;
        argumentText += text;
    }
    lexer.hashMode = savedHashMode;
    return result;
}

int collectSubscriptText(ScriptLexer& lexer, const char* source, int& code, vxstring& text,
                         vxstring& subscriptText) {
    int savedHashMode = lexer.hashMode;
    lexer.hashMode = -1;
    subscriptText.clear();
    int depth = 0;
    int result = 0;
    while (readNext(lexer, source, code, text) != TOK_END) {
        if (isText(text, "[")) {
            ++depth;
        } else if (isText(text, "]") && --depth < 0) {
            result = 1;
            break;
        }
        subscriptText += lexer.leadingSpace;
        subscriptText += text;
    }
    lexer.hashMode = savedHashMode;
    return result;
}

int compileNestedExpression(int depth, int hashMode, const char* text, ExprNode*& chain) {
    chain = nullptr;
    if (depth >= EXPR_MAX_DEPTH) {
        return 0;
    }
    // On the heap: a lexer carries its whole operator stack, and nested
    // compiles can go EXPR_MAX_DEPTH deep on a worker thread's stack.
    std::unique_ptr<ScriptLexer> nested(new (std::nothrow) ScriptLexer);
    if (!nested) {
        return 0;
    }
    nested->hashMode = hashMode;
    nested->nestingDepth = depth;
    int parsed = parseExpression(*nested, text);
    int finished = finishExpression(*nested);
    if (!parsed || !finished || nested->result == nullptr) {
        return 0;
    }
    chain = nested->result;
    nested->result = nullptr;
    return 1;
}
