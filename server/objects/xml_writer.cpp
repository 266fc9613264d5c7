// The XML text writer: an element and its subtree as indented text with
// "\r\n" line ends, every element with a start and an end tag, no XML
// declaration. Texts and attribute values are escaped, so that what the
// parser unescaped is written back well-formed and parses to the same
// texts; names are written as stored.
#include "server/objects/xml_writer.h"

#include <cstring>

#include "server/objects/xml_node.h"

void appendIndent(int level, std::string& text) {
    if (level > 0)
        text.append(static_cast<size_t>((level + 1) / 2) * 2, ' ');
}

namespace {

// The entity reference written for a byte, or null for a byte written as it is.
const char* entityFor(char c) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        case '\'':
            return "&apos;";
        default:
            return nullptr;
    }
}

}  // namespace

void appendXmlEscaped(const char* bytes, int n, std::string& text) {
    // Runs of plain bytes go in one append each: most text has few or no
    // characters to escape.
    int plain = 0;
    for (int i = 0; i < n; ++i) {
        const char* entity = entityFor(bytes[i]);
        if (!entity)
            continue;
        text.append(bytes + plain, static_cast<size_t>(i - plain));
        text += entity;
        plain = i + 1;
    }
    text.append(bytes + plain, static_cast<size_t>(n - plain));
}

void appendXmlAttributes(const XmlAttributePairs& pairs, std::string& text) {
    for (const auto& pair : pairs) {
        text += ' ';
        text += pair.first;
        text += "=\"";
        appendXmlEscaped(pair.second.data(), static_cast<int>(pair.second.size()), text);
        text += '"';
    }
}

bool CZarvXML_Node::toXmlText(int level, CScriptContext* context, const char* nameOverride,
                              const XmlAttributePairs* extra, std::string& text) {
    const char* tag =
        nameOverride && *nameOverride ? nameOverride : static_cast<const char*>(name());
    appendIndent(level, text);
    text += '<';
    text += tag;
    if (m_attributeNames) {
        for (const std::string& attrName : *m_attributeNames) {
            CZarvXML* attribute = findAttribute(attrName.c_str());
            if (!attribute)
                continue;
            text += ' ';
            text += attrName;
            text += "=\"";
            appendXmlEscaped(attribute->textOrEmpty(), attribute->textLength(), text);
            text += '"';
        }
    }
    if (extra)
        appendXmlAttributes(*extra, text);
    text += '>';
    // Written straight into `text`: an element child puts the content on
    // lines of its own, so that is known before the first child is written.
    bool elementChild = false;
    for (const CObjectRef& ref : m_children) {
        if (static_cast<CZarvXML*>(ref.get())->nodeKind() == NODE_ELEMENT) {
            elementChild = true;
            break;
        }
    }
    size_t startTagEnd = text.size();
    if (elementChild)
        text += "\r\n";
    for (const CObjectRef& ref : m_children) {
        CZarvXML* child = static_cast<CZarvXML*>(ref.get());
        if (child->nodeKind() == NODE_TEXT) {
            appendXmlEscaped(child->textOrEmpty(), child->textLength(), text);
        } else if (child->nodeKind() == NODE_ELEMENT) {
            if (!child->toXmlText(level + 2, context, nullptr, nullptr, text)) {
                text.resize(startTagEnd);  // the start tag stays, as before the failure
                return false;
            }
        }
    }
    if (elementChild)
        appendIndent(level, text);
    text += "</";
    text += tag;
    text += ">\r\n";
    return true;
}

bool writeXmlDocumentText(CZarvXML* node, CScriptContext* context, std::string& text) {
    if (!node)
        return false;
    CObjectRef document = node->lockingDocument();
    ObjectLockGuard lock(document.get(), false);
    if (node->nodeKind() != NODE_DOCUMENT)
        return node->toXmlText(0, context, nullptr, nullptr, text);
    // A document writes its elements, the top-level element first.
    CZarvXML_Node* root = static_cast<CZarvXML_Node*>(node);
    bool any = false;
    for (const CObjectRef& ref : root->children()) {
        CZarvXML* child = static_cast<CZarvXML*>(ref.get());
        if (child->nodeKind() != NODE_ELEMENT)
            continue;
        any = true;
        if (!child->toXmlText(0, context, nullptr, nullptr, text))
            return false;
    }
    return any || node->toXmlText(0, context, nullptr, nullptr, text);
}
