// Content-model matching: how the compositors (sequence, choice, all) take
// an element's children through their particles, and the content side of a
// complex type.
//
// Positions index the element's children (every node kind) and travel by
// reference from particle to particle; a particle writes the position only
// when it returns.
#include <initializer_list>
#include <vector>

#include "server/objects/xml_node.h"
#include "server/xml/schema_errors.h"
#include "server/xml/schema_node.h"
#include "server/xml/schema_validation_support.h"

namespace {

// True when code equals one of the listed codes; a linear scan, used to choose which caught errors
// pass through unchanged.
bool isOneOf(int code, std::initializer_list<int> codes) {
    for (int candidate : codes) {
        if (code == candidate)
            return true;
    }
    return false;
}

}  // namespace

// A repetition that ends where it began would succeed the same way for
// ever (every particle optional, or the children exhausted): it ends the
// repetition and counts as meeting minOccurs. Repetitions that consume
// children keep their outcome.
int CSchemaSequence::matchContent(CSchemaNode* owner, CZarvXML* parent, const XmlNodeList& children,
                                  int& position, int lenient, SchemaErrorList* context) {
    // A maxOccurs of zero makes the sequence absent: it matches nothing, succeeds, and leaves the
    // position untouched.
    if (m_maxOccurs == 0)
        return 1;
    // The loop works on a copy, so the caller's position changes only when the sequence succeeds;
    // failing names the particle to blame when too few repetitions complete, and stays this
    // sequence when no particle reported a failure.
    int p = position;
    int repetitions = 0;
    CSchemaNode* failing = this;
    try {
        // Each pass runs every particle in order from where the previous one stopped, and a
        // particle returning 0 ends the pass incomplete. Example: particles a, b and children a b
        // a b c: passes take 0 to 2 and 2 to 4; if a reports no match at c, the third pass is
        // incomplete, repetitions is 2, and the position becomes 4 when minOccurs is at most 2.
        for (;;) {
            int start = p;
            bool complete = true;
            for (CSchemaNode* particle : m_particles) {
                if (particle->matchContent(owner, parent, children, p, lenient, context) == 0) {
                    failing = particle;
                    complete = false;
                    break;
                }
            }
            if (!complete)
                break;
            ++repetitions;
            // A positive maxOccurs caps the count; a negative one sets no cap, since zero was
            // handled on entry.
            if (m_maxOccurs > 0 && repetitions >= m_maxOccurs)
                break;
            if (p == start) {
                if (repetitions < m_minOccurs)
                    repetitions = m_minOccurs;
                break;
            }
        }
        if (repetitions < m_minOccurs) {
            // This throw is caught by the handler below, which rethrows it unchanged because its
            // code is in the pass-through list.
            throw CSchemaValidateError(SCHEMA_ERR_SEQUENCE_COUNT, failing, parent, repetitions);
        }
        position = p;
        return 1;
    } catch (const CSchemaValidateError& error) {
        // A particle threw after minOccurs was already met: the repetitions so far stand and the
        // error is dropped.
        if (repetitions >= m_minOccurs) {
            position = p;  // children taken by the interrupted repetition stay taken
            return 1;
        }
        // Below minOccurs, content errors and name, count and all-group errors travel on as they
        // are, so a nested sequence, choice or all keeps its own finding.
        if (error.isContentError() ||
            isOneOf(error.code, {SCHEMA_ERR_NAME, SCHEMA_ERR_CHOICE_COUNT,
                                 SCHEMA_ERR_SEQUENCE_COUNT, SCHEMA_ERR_NOT_IN_ALL})) {
            throw;
        }
        // A required element that ran out becomes a sequence count error naming that element's
        // schema node; any other error is blamed on this sequence.
        if (error.code == SCHEMA_ERR_MISSING_ELEMENT) {
            throw CSchemaValidateError(SCHEMA_ERR_SEQUENCE_COUNT, error.schemaNode, parent,
                                       repetitions);
        }
        throw CSchemaValidateError(SCHEMA_ERR_SEQUENCE_COUNT, this, parent, repetitions);
    }
}

int CSchemaChoice::matchContent(CSchemaNode* owner, CZarvXML* parent, const XmlNodeList& children,
                                int& position, int lenient, SchemaErrorList* context) {
    // Same absent case as the sequence: nothing taken, success.
    if (m_maxOccurs == 0)
        return 1;
    int repetitions = 0;
    // start is where the current repetition began; every alternative is tried from it, so a failed
    // alternative's progress is discarded.
    int start = position;
    int p = position;
    for (;;) {
        bool matched = false;
        // Alternatives are tried in order and the first that matches wins, even when a later one
        // would take more children.
        for (size_t i = 0; i < m_particles.size() && !matched; ++i) {
            p = start;
            bool last = i + 1 == m_particles.size();
            try {
                matched =
                    m_particles[i]->matchContent(owner, parent, children, p, lenient, context) != 0;
            } catch (const CSchemaValidateError& error) {
                if (error.isContentError())
                    throw;
                if (!last || repetitions >= m_minOccurs)
                    continue;
                // Below minOccurs, a name mismatch on the last alternative becomes a choice count
                // error carrying the element found, which explain names as found instead; nested
                // count errors pass through; anything else is blamed on this choice.
                if (error.code == SCHEMA_ERR_NAME) {
                    throw CSchemaValidateError(SCHEMA_ERR_CHOICE_COUNT, this, parent, repetitions,
                                               error.xmlNode);
                }
                if (isOneOf(error.code, {SCHEMA_ERR_CHOICE_COUNT, SCHEMA_ERR_SEQUENCE_COUNT,
                                         SCHEMA_ERR_NOT_IN_ALL})) {
                    throw;
                }
                throw CSchemaValidateError(SCHEMA_ERR_CHOICE_COUNT, this, parent, repetitions);
            }
        }
        // No alternative matched: rewind to where this repetition began, discarding any partial
        // progress.
        if (!matched) {
            p = start;
            break;
        }
        ++repetitions;
        if (m_maxOccurs > 0 && repetitions >= m_maxOccurs)
            break;
        if (p == start) {
            if (repetitions < m_minOccurs)
                repetitions = m_minOccurs;
            break;
        }
        // The next repetition starts after the children this one took.
        start = p;
    }
    // Reached when too few repetitions matched, including a choice with no alternatives and a
    // minOccurs above zero.
    if (repetitions < m_minOccurs) {
        throw CSchemaValidateError(SCHEMA_ERR_CHOICE_COUNT, this, parent, repetitions);
    }
    position = p;
    return 1;
}

// One pass: each particle is looked for from the first child not yet known
// to be taken onwards; at the end every child up to where the last
// particle stopped must have been taken.
int CSchemaAll::matchContent(CSchemaNode* owner, CZarvXML* parent, const XmlNodeList& children,
                             int& position, int lenient, SchemaErrorList* context) {
    // Same absent case as the sequence.
    if (m_maxOccurs == 0)
        return 1;
    const int end = static_cast<int>(children.size());
    // start advances only when a particle matches exactly at it, so it marks a prefix of children
    // known to be taken; consumed records every child any particle took, wherever it was.
    int start = position;
    int matches = 0;
    int scan = position;
    std::vector<bool> consumed(children.size(), false);
    for (CSchemaNode* particle : m_particles) {
        scan = start;
        // Children exhausted: the particle is given the end position once, and a 0 there is
        // reported as that particle missing; an error it throws propagates.
        if (start >= end) {
            if (particle->matchContent(owner, parent, children, scan, lenient, context) == 0) {
                throw CSchemaValidateError(SCHEMA_ERR_MISSING_ELEMENT, particle, parent);
            }
            ++matches;
            continue;
        }
        // Otherwise the particle is tried at each child from start on; a non-match or a
        // recoverable error moves one child further, while content and name errors stop the whole
        // group. A particle found nowhere leaves scan at the end and is not reported here.
        while (scan < end) {
            int begin = scan;
            int result = 0;
            try {
                result = particle->matchContent(owner, parent, children, scan, lenient, context);
            } catch (const CSchemaValidateError& error) {
                if (error.isContentError() || error.code == SCHEMA_ERR_NAME)
                    throw;
                scan = begin + 1;
                continue;
            }
            if (result == 0) {
                scan = begin + 1;
                continue;
            }
            ++matches;
            // Example: particles a, b and children a b: a matches at 0 so start becomes 1, b is
            // sought from 1 and matches there, start and scan become 2, both children are marked,
            // and the position moves to 2.
            if (begin == start && scan > start)
                start = scan;
            for (int k = begin; k < scan; ++k)
                consumed[static_cast<size_t>(k)] = true;
            break;
        }
    }
    // An all group with minOccurs 0 where no particle matched is simply absent and takes nothing.
    if (matches == 0 && m_minOccurs == 0)
        return 1;
    // scan is where the last particle stopped, or the end when it matched nowhere; every child
    // before it must have been taken by some particle, otherwise the first one left is reported.
    for (int k = position; k < scan && k < end; ++k) {
        if (!consumed[static_cast<size_t>(k)]) {
            throw CSchemaValidateError(SCHEMA_ERR_NOT_IN_ALL, this,
                                       children[static_cast<size_t>(k)]);
        }
    }
    position = scan;
    return 1;
}

int CSchemaComplexType::matchContentModel(CZarvXML* element, const XmlNodeList& children,
                                          int& position, int lenient, SchemaErrorList* context) {
    // An extension's base content comes first.
    if (m_derivation != nullptr && m_derivation->kind() == SCHEMA_EXTENSION) {
        // A failing base fails the whole model; the derived part continues from the position the
        // base left.
        if (m_derivation->matchContentModel(element, children, position, lenient, context) == 0) {
            return 0;
        }
    }
    const int end = static_cast<int>(children.size());
    // Text-only content takes exactly one child, a text node whose text validates; no children, a
    // non-text child or invalid text gives 0 and leaves the position.
    if (m_contentKind == CONTENT_TEXT_ONLY) {
        if (position < end) {
            CZarvXML* child = children[static_cast<size_t>(position)];
            if (child->nodeKind() == NODE_TEXT && validateText(child, lenient, context) != 0) {
                ++position;
                return 1;
            }
        }
        return 0;
    }
    // Empty content takes nothing and always matches; any children are then judged as leftovers by
    // validateContent.
    if (m_contentKind == CONTENT_EMPTY)
        return 1;
    if (!m_particles.empty()) {
        // Top-level particles match in order with this type as owner; the first 0 fails the model,
        // though earlier particles may already have moved the position.
        for (CSchemaNode* particle : m_particles) {
            if (particle->matchContent(this, element, children, position, lenient, context) == 0) {
                return 0;
            }
        }
        return 1;
    }
    // Without particles, at most one text child is taken: whitespace where content is
    // element-only, or validating text where it is mixed or unspecified. Anything else stays for
    // the caller, and the result is 1 either way.
    if (position >= end)
        return 1;
    CZarvXML* child = children[static_cast<size_t>(position)];
    if (child->nodeKind() == NODE_TEXT) {
        bool elementOnly = m_contentKind == CONTENT_ELEMENT_ONLY && isWhitespaceOnly(child);
        bool textAllowed =
            (m_contentKind == CONTENT_UNSPECIFIED || m_contentKind == CONTENT_MIXED) &&
            validateText(child, lenient, context) != 0;
        if (elementOnly || textAllowed)
            ++position;
    }
    return 1;
}

// Judges a text child left over after the content model: element-only content accepts whitespace
// only and throws for anything else itself, mixed content accepts text that validates, and any
// other kind returns 0, which the caller turns into 2017.
int CSchemaSimpleType::acceptText(CZarvXML* node, int lenient, SchemaErrorList* context) {
    if (m_contentKind == CONTENT_ELEMENT_ONLY) {
        if (isWhitespaceOnly(node))
            return 1;
        throw CSchemaValidateError(SCHEMA_ERR_TEXT_NOT_ALLOWED, this, node);
    }
    if (m_contentKind == CONTENT_MIXED)
        return validateText(node, lenient, context) != 0 ? 1 : 0;
    return 0;
}

// The children are matched from the first one; success is immediate only when the model matched
// and took every child.
int CSchemaComplexType::validateContent(CZarvXML* element, int lenient, SchemaErrorList* context) {
    XmlNodeList children;
    schema_validation::childNodes(element, children);
    int position = 0;
    int matched = matchContentModel(element, children, position, lenient, context);
    if (matched != 0 && position >= static_cast<int>(children.size()))
        return 1;
    // What the model left decides: acceptable text passes, anything else is
    // an error.
    for (size_t i = static_cast<size_t>(position); i < children.size(); ++i) {
        // Leftovers are judged even when the model returned 0, so a failed model followed only by
        // acceptable text still yields 1; the first non-text child left raises 2012.
        CZarvXML* child = children[i];
        if (child->nodeKind() == NODE_TEXT) {
            if (acceptText(child, lenient, context) == 0) {
                throw CSchemaValidateError(SCHEMA_ERR_TEXT_NOT_ALLOWED, this, child);
            }
            continue;
        }
        throw CSchemaValidateError(SCHEMA_ERR_LEFT_OVER, this, child);
    }
    return 1;
}
