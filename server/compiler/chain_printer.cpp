/*
 * Walks an expression chain along its `next` links and appends one text item per node, separated
 * by ", ", while checking that every link points back through `prev`. Operands print as a kind
 * word and their text. Variable and call references also print their scope word and their path
 * members. Index and argument chains are printed by calling `chain` again, so they get the same
 * link check. A Printer holds the output string and a flag that any broken link clears.
 * printExprChain returns that flag as 1 or 0; exprChainText drops it.
 */
#include "server/compiler/chain_printer.h"

#include <string>

#include "server/compiler/expr_codes.h"
#include "server/compiler/expr_node.h"

namespace {

struct Printer {
    std::string& out;
    // Starts true and is cleared by the first broken link in any chain, nested ones included;
    // nothing sets it back.
    bool linksExact = true;

    void chain(const ExprNode* first) {
        // Only the first node's `prev` is checked here; each later node's back link is checked
        // from its predecessor inside the loop.
        if (first != nullptr && first->prev != nullptr) {
            brokenLink();
        }
        for (const ExprNode* node = first; node != nullptr; node = node->next) {
            if (node != first) {
                out += ", ";
            }
            this->node(node);
            // The walk still follows `next`, so printing goes on past the break, e.g. "var a, <bad
            // link>, var b".
            if (node->next != nullptr && node->next->prev != node) {
                out += ", ";
                brokenLink();
            }
        }
    }

    void brokenLink() {
        linksExact = false;
        out += "<bad link>";
    }

    void quoted(const char* text) {
        out += '"';
        // Only quote and backslash get a backslash; every other character is copied as is, so a"b
        // prints as "a\"b".
        for (const char* p = text; *p; ++p) {
            if (*p == '"' || *p == '\\') {
                out += '\\';
            }
            out += *p;
        }
        out += '"';
    }

    // Exactly `count` entries always print: a null `args` array or a null entry prints "null". The
    // "; " separator keeps arguments apart from the ", " between nodes of one argument chain.
    void arguments(ExprNode* const* args, int count) {
        out += '(';
        for (int i = 0; i < count; ++i) {
            if (i > 0) {
                out += "; ";
            }
            const ExprNode* arg = args != nullptr ? args[i] : nullptr;
            if (arg == nullptr) {
                out += "null";
                continue;
            }
            // The pass mode is read from the argument chain's first node only.
            if (arg->passMode == PASS_OUT) {
                out += "out: ";
            } else if (arg->passMode == PASS_INOUT) {
                out += "inout: ";
            }
            chain(arg);
        }
        out += ')';
    }

    void index(const ExprNode* index) {
        out += '[';
        chain(index);
        out += ']';
    }

    // "shared." or "Caller." and the members before the node's own name.
    void reference(const ExprNode* node) {
        if (node->scope == SCOPE_SHARED) {
            out += "shared.";
        } else if (node->scope == SCOPE_CALLER) {
            out += "Caller.";
        }
        // Each part prints as name, optional index, optional arguments, then a dot, before the
        // node's own text; a part "form" and text "x" give "form.x".
        for (const VarPathPart* part = node->path; part != nullptr; part = part->next) {
            out += static_cast<const char*>(part->name);
            if (part->index != nullptr) {
                index(part->index);
            }
            // A part with an array but a count of 0 still prints "()".
            if (part->args != nullptr || part->argCount > 0) {
                arguments(part->args, part->argCount);
            }
            out += '.';
        }
        out += static_cast<const char*>(node->text);
    }

    void operand(const ExprNode* node) {
        switch (node->operandKind) {
            case OPERAND_LITERAL:
                if (node->valueType == VT_DOUBLE) {
                    out += "num ";
                    out += static_cast<const char*>(node->text);
                } else if (node->valueType == VT_STRING) {
                    out += "str ";
                    quoted(node->text);
                } else if (node->valueType == 0) {
                    out += "name ";
                    out += static_cast<const char*>(node->text);
                } else {
                    // Any other value type prints its number, e.g. type 7 gives "lit7 " before the
                    // text.
                    out += "lit" + std::to_string(node->valueType) + " ";
                    out += static_cast<const char*>(node->text);
                }
                break;
            case OPERAND_VARIABLE:
                out += "var ";
                reference(node);
                // A variable's `child` is its subscript chain; without one, VT_EMPTY_SUBSCRIPT
                // still marks an empty "[]".
                if (node->child != nullptr) {
                    index(node->child);
                } else if (node->valueType == VT_EMPTY_SUBSCRIPT) {
                    out += "[]";
                }
                break;
            case OPERAND_CALL:
                out += "call ";
                reference(node);
                // The function id goes between the name and the arguments, as in "Len#25(var s)".
                out += "#" + std::to_string(node->functionId);
                arguments(node->args, node->argCount);
                break;
            default:
                out += "operand" + std::to_string(node->operandKind) + " ";
                out += static_cast<const char*>(node->text);
                break;
        }
    }

    void node(const ExprNode* node) {
        switch (node->kind) {
            case NODE_OPERAND:
                operand(node);
                break;
            case NODE_UNARY:
            case NODE_BINARY:
            case NODE_TERNARY:
                // Only the operator name prints; its operands appear as earlier nodes of the same
                // chain.
                out += exprOperatorName(node->opcode);
                break;
            default:
                out += "kind" + std::to_string(node->kind);
                break;
        }
    }
};

}  // namespace

int printExprChain(const ExprNode* chain, std::string& out) {
    Printer printer{out};
    printer.chain(chain);
    // Reports the flag as 1 when no link anywhere was broken, else 0.
    return printer.linksExact ? 1 : 0;
}

std::string exprChainText(const ExprNode* chain) {
    std::string text;
    // The link check's result is discarded; broken links still show as "<bad link>" in the text.
    printExprChain(chain, text);
    return text;
}

std::string exprOperatorName(int opcode) {
    switch (opcode) {
        case OPR_ADD:
            return "OPR_ADD";
        case OPR_SUB:
            return "OPR_SUB";
        case OPR_MUL:
            return "OPR_MUL";
        case OPR_MOD:
            return "OPR_MOD";
        case OPR_DIV:
            return "OPR_DIV";
        case OPR_POW:
            return "OPR_POW";
        case OPR_CONCAT:
            return "OPR_CONCAT";
        case OPR_NOT:
            return "OPR_NOT";
        case OPR_AND:
            return "OPR_AND";
        case OPR_OR:
            return "OPR_OR";
        case OPR_PLUS:
            return "OPR_PLUS";
        case OPR_NEG:
            return "OPR_NEG";
        case OPR_OPEN:
            return "OPR_OPEN";
        case OPR_CLOSE:
            return "OPR_CLOSE";
        case OPR_IIF:
            return "OPR_IIF";
        case CMP_EQ:
            return "CMP_EQ";
        case CMP_EQS:
            return "CMP_EQS";
        case CMP_GT:
            return "CMP_GT";
        case CMP_GTS:
            return "CMP_GTS";
        case CMP_LT:
            return "CMP_LT";
        case CMP_LTS:
            return "CMP_LTS";
        case CMP_NE:
            return "CMP_NE";
        case CMP_NES:
            return "CMP_NES";
        case CMP_GTE:
            return "CMP_GTE";
        case CMP_GTES:
            return "CMP_GTES";
        case CMP_LTE:
            return "CMP_LTE";
        case CMP_LTES:
            return "CMP_LTES";
        case CMP_CONTAINS:
            return "CMP_CONTAINS";
        case CMP_NOTCONTAIN:
            return "CMP_NOTCONTAIN";
        default:
            // Codes without a case print as "op" plus the number, e.g. "op99".
            return "op" + std::to_string(opcode);
    }
}
