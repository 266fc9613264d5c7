// Variable references built by hand the way the compiler builds them, for the
// object tests: "a.b[2].m" gives the parent parts a and b[2] and the last name
// m; "x[]" names the whole array; a leading "VARIABLES." part keeps its scope
// code. Indexes are integer literals.
#pragma once

#include <deque>
#include <string>

#include "server/compiler/expr_codes.h"
#include "server/compiler/expr_node.h"

// Holds the variable node and owns the path parts and index literals the node points into. Copying
// is deleted because a copy's pointers would still lead into the original's deques.
class TestRef {
public:
    explicit TestRef(const std::string& text) {
        VarPathPart** link = &m_node.path;
        size_t start = 0;
        for (;;) {
            // For example, "a.b[2].m" yields the segments "a", "b[2]" and "m". The first two
            // become parts and "m" fills the node.
            size_t dot = text.find('.', start);
            std::string segment =
                text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            std::string name = segment;
            ExprNode* index = nullptr;
            bool whole = false;
            size_t bracket = segment.find('[');
            if (bracket != std::string::npos) {
                name = segment.substr(0, bracket);
                // Takes the text between "[" and the segment's last character, which is expected
                // to be "]". For example, "b[2]" gives "2" and "x[]" gives an empty string.
                std::string inside = segment.substr(bracket + 1, segment.size() - bracket - 2);
                if (inside.empty()) {
                    whole = true;
                } else {
                    index = literal(inside);
                }
            }
            // The last segment fills the node itself, and the return ends the loop.
            if (dot == std::string::npos) {
                m_node.operandKind = OPERAND_VARIABLE;
                m_node.text = name.c_str();
                m_node.child = index;
                if (whole)
                    m_node.valueType = VT_EMPTY_SUBSCRIPT;
                return;
            }
            // A deque keeps earlier elements in place on emplace_back, so the links already made
            // to them stay valid.
            m_parts.emplace_back();
            VarPathPart& part = m_parts.back();
            part.name = name.c_str();
            part.kind =
                (m_parts.size() == 1 && name == "VARIABLES") ? SCOPE_VARIABLES : SCOPE_MEMBER;
            part.index = index;
            *link = &part;
            // link now points at this part's next field, so the following part is chained after it
            // in order.
            link = &part.next;
            start = dot + 1;
        }
    }
    TestRef(const TestRef&) = delete;
    TestRef& operator=(const TestRef&) = delete;

    ExprNode* node() { return &m_node; }
    operator ExprNode*() { return &m_node; }
    VarPathPart* path() { return m_node.path; }

private:
    // Builds a numeric literal operand of type double from the index digits, owned by m_literals.
    ExprNode* literal(const std::string& digits) {
        m_literals.emplace_back();
        ExprNode& node = m_literals.back();
        node.kind = NODE_OPERAND;
        node.precedence = PREC_OPERAND;
        node.operandKind = OPERAND_LITERAL;
        node.valueType = VT_DOUBLE;
        node.text = digits.c_str();
        return &node;
    }

    ExprNode m_node;
    std::deque<VarPathPart> m_parts;
    std::deque<ExprNode> m_literals;
};
