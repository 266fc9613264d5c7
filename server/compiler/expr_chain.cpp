/*
 * Builds, links, deep-copies, frees and prepares compiled expressions: postfix chains of ExprNode
 * linked by next and prev, where each node owns its variable path, its argument array and its
 * child chain. Copies run node by node through cloneExprNode, copyVarPath and copyExprChain, each
 * text copied privately, and any failed step frees what it built before returning 0.
 * prepareExprChain must run on a finished chain: it reads literal values, points each operator at
 * its operand roots and settles number-only levels. rewriteHashString turns a #expr# text into the
 * text of a concatenation expression.
 */
#include "server/compiler/expr_chain.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

#include "server/compiler/script_lexer.h"

namespace {

// A private copy of the text: compiled chains are read by many threads, and a
// shared buffer's count is a plain byte, so a copy never shares.
bool copyText(const vxstring& source, vxstring& out) {
    out.clear();
    if (source.empty()) {
        return true;
    }
    return out.exact_copy(source.GetBufferPtr(), source.length()) == 1;
}

// The count is passed in so copyExprArray can free a partly filled array; the reference is nulled
// so its owner cannot free it twice.
void freeExprArray(ExprNode**& args, int count) {
    if (args == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        freeExprChain(args[i]);
    }
    delete[] args;
    args = nullptr;
}

}  // namespace

uint64_t newExprNodeStamp() {
    // Nodes are made by every worker (run-time expression texts), so the
    // counter is atomic; 64 bits never wrap.
    static std::atomic<uint64_t> lastStamp{0};
    // fetch_add returns the previous value, so stamps start at 1 and 0 is never handed out.
    return lastStamp.fetch_add(1, std::memory_order_relaxed) + 1;
}

void initExprNode(ExprNode* node) {
    if (node == nullptr) {
        return;
    }
    node->stamp = newExprNodeStamp();
    node->kind = 0;
    node->precedence = 0;
    node->operandKind = 0;
    node->passMode = 0;
    node->valueType = 0;
    node->scope = 0;
    node->functionId = 0;
    node->opcode = 0;
    node->argCount = 0;
    node->text.clear();
    node->path = nullptr;
    node->args = nullptr;
    node->child = nullptr;
    node->next = nullptr;
    node->prev = nullptr;
    node->left = nullptr;
    node->middle = nullptr;
    node->last = nullptr;
    node->literalReal = 0;
    node->literalInt = 0;
    node->literalType = 0;
    node->selfAppend = 0;
    node->numberOnlyLevels = 0;
}

int newLiteralNode(const char* text, int valueType, ExprNode*& out) {
    out = new (std::nothrow) ExprNode;
    if (out == nullptr) {
        return 0;
    }
    out->kind = NODE_OPERAND;
    out->operandKind = OPERAND_LITERAL;
    out->valueType = static_cast<unsigned char>(valueType);
    out->precedence = 0;
    size_t n = text ? std::strlen(text) : 0;
    if (n > 0 && out->text.exact_copy(text, static_cast<int>(n)) != 1) {
        delete out;
        out = nullptr;
        return 0;
    }
    return 1;
}

void appendExprNode(ExprNode*& chain, ExprNode* node) {
    if (node == nullptr) {
        return;
    }
    // Cutting next first keeps a node moved from another chain from dragging its old followers
    // along.
    node->next = nullptr;
    if (chain == nullptr) {
        node->prev = nullptr;
        chain = node;
        return;
    }
    ExprNode* last = chain;
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = node;
    node->prev = last;
}

void spliceExprChain(ExprNode*& chain, ExprNode* group) {
    if (group == nullptr || group->next == nullptr) {
        return;
    }
    ExprNode* first = group->next;
    // Detaching the members leaves the group a lone node, so freeing it as a chain cannot reach
    // the moved nodes.
    group->next = nullptr;
    if (chain == nullptr) {
        first->prev = nullptr;
        chain = first;
        return;
    }
    ExprNode* last = chain;
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = first;
    first->prev = last;
}

void deleteExprNode(ExprNode* node) {
    if (node == nullptr) {
        return;
    }
    freeVarPath(node->path);
    node->path = nullptr;
    freeExprArray(node->args, node->argCount);
    freeExprChain(node->child);
    delete node;
}

void freeExprChain(ExprNode*& chain) {
    ExprNode* node = chain;
    while (node != nullptr) {
        ExprNode* next = node->next;
        deleteExprNode(node);
        node = next;
    }
    chain = nullptr;
}

void initVarPathPart(VarPathPart* part) {
    if (part == nullptr) {
        return;
    }
    part->index = nullptr;
    part->args = nullptr;
    part->argCount = 0;
    part->next = nullptr;
}

void freeVarPath(VarPathPart* first) {
    while (first != nullptr) {
        VarPathPart* next = first->next;
        freeExprChain(first->index);
        freeExprArray(first->args, first->argCount);
        delete first;
        first = next;
    }
}

int cloneExprNode(const ExprNode* source, ExprNode*& out) {
    out = nullptr;
    if (source == nullptr) {
        return 0;
    }
    ExprNode* node = new (std::nothrow) ExprNode;
    if (node == nullptr) {
        return 0;
    }
    // The derived fields (left, middle, last, the literal values, numberOnlyLevels) are not
    // copied; copyExprChain recomputes them by preparing the finished copy.
    node->kind = source->kind;
    node->precedence = source->precedence;
    node->operandKind = source->operandKind;
    node->passMode = source->passMode;
    node->valueType = source->valueType;
    node->scope = source->scope;
    node->functionId = source->functionId;
    node->opcode = source->opcode;
    node->selfAppend = source->selfAppend;
    if (!copyText(source->text, node->text) ||
        !copyExprArray(source->argCount, source->args, node->args)) {
        delete node;
        return 0;
    }
    // argCount is kept only when an array was copied, so a source with a count but no array gives
    // 0.
    node->argCount = source->args ? source->argCount : 0;
    out = node;
    return 1;
}

int copyExprNode(const ExprNode* source, ExprNode*& out) {
    out = nullptr;
    ExprNode* node = nullptr;
    if (!cloneExprNode(source, node)) {
        return 0;
    }
    // A failure here frees the partly built node with whatever it already owns, so nothing is left
    // behind.
    if (!copyVarPath(source->path, node->path) || !copyExprChain(source->child, node->child)) {
        deleteExprNode(node);
        return 0;
    }
    out = node;
    return 1;
}

int copyExprChain(const ExprNode* source, ExprNode*& out) {
    out = nullptr;
    ExprNode* first = nullptr;
    ExprNode* last = nullptr;
    // prev links are rebuilt as copies are appended; on failure the copies linked so far are freed
    // through first.
    for (const ExprNode* node = source; node != nullptr; node = node->next) {
        ExprNode* copy = nullptr;
        if (!copyExprNode(node, copy)) {
            freeExprChain(first);
            return 0;
        }
        copy->prev = last;
        if (last != nullptr) {
            last->next = copy;
        } else {
            first = copy;
        }
        last = copy;
    }
    // Prepared here because the copied nodes carry none of the derived fields; an empty source
    // prepares nothing and gives null.
    prepareExprChain(first);
    out = first;
    return 1;
}

int copyExprArray(int count, ExprNode* const* source, ExprNode**& out) {
    out = nullptr;
    if (source == nullptr || count <= 0) {
        return 1;
    }
    // The trailing () zero-fills the array, so entries whose source is null stay null and a
    // partial free meets only real chains or nulls.
    ExprNode** array = new (std::nothrow) ExprNode*[count]();
    if (array == nullptr) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        if (source[i] != nullptr && !copyExprChain(source[i], array[i])) {
            freeExprArray(array, i);
            return 0;
        }
    }
    out = array;
    return 1;
}

int copyVarPathPart(const VarPathPart* source, VarPathPart*& out) {
    out = nullptr;
    if (source == nullptr) {
        return 0;
    }
    VarPathPart* part = new (std::nothrow) VarPathPart;
    if (part == nullptr) {
        return 0;
    }
    part->kind = source->kind;
    if (!copyText(source->name, part->name) || !copyExprChain(source->index, part->index) ||
        !copyExprArray(source->argCount, source->args, part->args)) {
        freeVarPath(part);
        return 0;
    }
    part->argCount = source->args ? source->argCount : 0;
    out = part;
    return 1;
}

int copyVarPath(const VarPathPart* source, VarPathPart*& out) {
    out = nullptr;
    VarPathPart* first = nullptr;
    VarPathPart* last = nullptr;
    for (const VarPathPart* part = source; part != nullptr; part = part->next) {
        VarPathPart* copy = nullptr;
        if (!copyVarPathPart(part, copy)) {
            freeVarPath(first);
            return 0;
        }
        if (last != nullptr) {
            last->next = copy;
        } else {
            first = copy;
        }
        last = copy;
    }
    out = first;
    return 1;
}

double readLiteralNumber(const char* text) {
    // Whole numbers of up to 15 digits (exact in a double) are read here;
    // other forms go to the library's reader.
    double whole = 0;
    // Examples: "12345" reads to its NUL and returns 12345; "1.5" stops at '.' and goes to strtod;
    // an empty text reads no digit and goes to strtod; a sixteenth digit meets the check at index
    // 15 and hands the whole text to strtod.
    const char* at = text;
    for (; *at >= '0' && *at <= '9'; ++at) {
        if (at - text == 15)
            return std::strtod(text, nullptr);
        whole = whole * 10 + (*at - '0');
    }
    if (*at != '\0' || at == text)
        return std::strtod(text, nullptr);
    return whole;
}

int readLiteralInt(const char* text) {
    // strtol stops at the first non-digit, so "12abc" reads as 12; the long is then cast to int.
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

namespace {

void prepareOperand(ExprNode* node) {
    if (node->operandKind != OPERAND_LITERAL || node->valueType == VT_STRING ||
        node->valueType == VT_EMPTY_SUBSCRIPT) {
        return;
    }
    // VT_INT literals get an integer value, every other number a real; for example VT_DOUBLE 2
    // ends with literalType 3, the mark numberOnlyOperandLevels checks.
    if (node->valueType == VT_INT) {
        node->literalInt = readLiteralInt(node->text);
    } else {
        node->literalReal = readLiteralNumber(node->text);
    }
    // A type code of 0 (a real literal) is kept as one past the codes.
    node->literalType = static_cast<unsigned char>(node->valueType + 1);
}

// The operator levels of an operand of number-only arithmetic: 0 for a
// number literal (prepared) or a plain local name (no scope word, member
// path, index or whole-array mark), the mark of an operator below; -1 for
// anything else, which the number-only road could never read.
int numberOnlyOperandLevels(const ExprNode* node) {
    if (node->kind == NODE_BINARY)
        return node->numberOnlyLevels > 0 ? node->numberOnlyLevels : -1;
    if (node->kind != NODE_OPERAND || node->child != nullptr)
        return -1;
    // A literal passes only if prepareOperand ran on it, which string literals never get.
    if (node->operandKind == OPERAND_LITERAL)
        return node->literalType == node->valueType + 1 ? 0 : -1;
    const bool plainLocal = node->operandKind == OPERAND_VARIABLE && node->scope == 0 &&
                            node->path == nullptr && node->valueType != VT_EMPTY_SUBSCRIPT;
    return plainLocal ? 0 : -1;
}

// ExprNode::numberOnlyLevels of a binary node whose operands are prepared:
// settled once here, so that the evaluator does not check every node's
// kind again on each run.
unsigned char numberOnlyLevels(const ExprNode* node) {
    if (!isArithmeticOperator(node->opcode))
        return 0;
    // left is set by prepareExprChain just before this call, and prev is the last node of the
    // right operand, which in postfix order is its root.
    if (node->left == nullptr || node->prev == nullptr)
        return 0;
    const int left = numberOnlyOperandLevels(node->left);
    const int right = numberOnlyOperandLevels(node->prev);
    if (left < 0 || right < 0)
        return 0;
    // Example with plain locals a, b, c in "a b + c *": the "+" gets max(0,0)+1 = 1 and the "*"
    // gets max(1,0)+1 = 2; a level past kMaxNumberOnlyLevels gives 0.
    const int levels = (left > right ? left : right) + 1;
    return levels <= kMaxNumberOnlyLevels ? static_cast<unsigned char>(levels) : 0;
}

void prepareNested(ExprNode* node) {
    for (int i = 0; node->args != nullptr && i < node->argCount; ++i) {
        prepareExprChain(node->args[i]);
    }
    prepareExprChain(node->child);
    for (VarPathPart* part = node->path; part != nullptr; part = part->next) {
        prepareExprChain(part->index);
        for (int i = 0; part->args != nullptr && i < part->argCount; ++i) {
            prepareExprChain(part->args[i]);
        }
    }
}

}  // namespace

void prepareExprChain(ExprNode* chain) {
    // The chain is postfix: a stack of the first nodes of the operands seen
    // so far gives each operator the start of its rightmost operand, whose
    // predecessor is the root of the operand before it.
    std::vector<ExprNode*> starts;
    // Example "a b c * +": starts grows to a, b, c; "*" pops c and takes b as left; "+" then pops
    // b and takes a as left, its right root being its prev "*"; a stays as the start of the whole
    // expression.
    ExprNode* last = nullptr;
    for (ExprNode* node = chain; node != nullptr; node = node->next) {
        last = node;
        prepareNested(node);
        switch (node->kind) {
            case NODE_UNARY:
                // An operator with too few operands stops the walk here, so chain->last stays
                // unset and later nodes stay unprepared.
                if (starts.empty()) {
                    return;
                }
                break;
            case NODE_BINARY: {
                if (starts.size() < 2) {
                    return;
                }
                // Popping only the right operand's start leaves the left operand's start on the
                // stack as the start of the combined result.
                ExprNode* rightStart = starts.back();
                starts.pop_back();
                node->left = rightStart->prev;
                node->numberOnlyLevels = numberOnlyLevels(node);
                break;
            }
            case NODE_TERNARY: {
                if (starts.size() < 3) {
                    return;
                }
                // A ternary pops the starts of its second and third operands; the first operand's
                // start stays as the start of the whole.
                ExprNode* thirdStart = starts.back();
                starts.pop_back();
                ExprNode* secondStart = starts.back();
                starts.pop_back();
                node->middle = thirdStart->prev;
                node->left = secondStart->prev;
                break;
            }
            default:
                // Every kind other than the three operator kinds counts as an operand start; only
                // NODE_OPERAND has its literal read.
                if (node->kind == NODE_OPERAND) {
                    prepareOperand(node);
                }
                starts.push_back(node);
                break;
        }
    }
    // The evaluator starts at the root; a chain that grows later is walked
    // on from here.
    if (chain != nullptr) {
        chain->last = last;
    }
}

bool isSelfAppend(const ExprNode* target, const ExprNode* chain) {
    // Not for a shared or caller's variable: another request or the caller
    // could see it emptied for a moment.
    if (target == nullptr || chain == nullptr || target->kind != NODE_OPERAND ||
        target->scope != 0 || target->operandKind == OPERAND_CALL || target->path != nullptr ||
        target->child != nullptr) {
        return false;
    }
    // The value chain must be exactly three nodes in postfix order: the target's name, one operand
    // node, then the operator, so an operand that is itself an expression fails the length check.
    const ExprNode* left = chain;
    const ExprNode* right = left->next;
    if (right == nullptr || right->next == nullptr || right->next->next != nullptr) {
        return false;
    }
    const ExprNode* op = right->next;
    // Names match without regard to case, and left's scope must equal the target's, which is 0
    // here.
    bool plainLeft = left->kind == NODE_OPERAND && left->operandKind == OPERAND_VARIABLE &&
                     left->path == nullptr && left->child == nullptr &&
                     left->scope == target->scope && strcasecmp(left->text, target->text) == 0;
    return plainLeft && right->kind == NODE_OPERAND && op->kind == NODE_BINARY &&
           op->opcode == OPR_CONCAT;
}

namespace {

// Appends the pending literal part, quoted, to the output.
void flushLiteral(vxstring& literal, vxstring& output) {
    if (literal.empty()) {
        return;
    }
    if (!output.empty()) {
        output += " & ";
    }
    output += '"';
    output += literal;
    output += '"';
    literal.clear();
}

}  // namespace

int rewriteHashString(ScriptLexer& lexer, vxstring& text) {
    vxstring source;
    // Works on a copy because the lexer reads from source while output is built, and text is
    // overwritten only at the end.
    copyText(text, source);
    int n = source.length();
    if (n >= 2 && source.charAt(0) == '"' && source.charAt(n - 1) == '"') {
        source.deleteTailChr();
        source.deleteHeadChr();
    }
    vxstring literal;
    vxstring output;
    vxstring token;
    for (;;) {
        int code = nextToken(lexer, source, token);
        // Space before each token is kept in the literal, including space before the end, so
        // trailing blanks stay in the text.
        literal += lexer.leadingSpace;
        if (code == TOK_END) {
            break;
        }
        if (code != TOK_HASH) {
            literal += token;
            continue;
        }
        flushLiteral(literal, output);
        if (!output.empty()) {
            output += " & ";
        }
        output += '(';
        // The two '#' delimiters are trimmed: "#n#" becomes "(n)".
        output.append(token.GetBufferPtr() + 1, token.length() - 2);
        output += ')';
    }
    flushLiteral(literal, output);
    text = output;
    return 1;
}
