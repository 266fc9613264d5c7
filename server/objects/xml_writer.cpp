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

// The reference written for a byte of a text, or null for a byte written as
// it is. A CR goes as a reference: a reader turns a raw one into LF.
const char* textReferenceFor(char c) {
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
        case '\r':
            return "&#13;";
        default:
            return nullptr;
    }
}

// In an attribute value tab and LF go as references too: a reader turns raw
// ones into blanks.
const char* attributeReferenceFor(char c) {
    switch (c) {
        case '\t':
            return "&#9;";
        case '\n':
            return "&#10;";
        default:
            return textReferenceFor(c);
    }
}

// Runs of plain bytes go in one append each: most text has few or no
// characters to escape.
template <typename ReferenceFor>
void appendEscaped(const char* bytes, int n, std::string& text, ReferenceFor referenceFor) {
    int plain = 0;
    for (int i = 0; i < n; ++i) {
        const char* reference = referenceFor(bytes[i]);
        if (!reference)
            continue;
        text.append(bytes + plain, static_cast<size_t>(i - plain));
        text += reference;
        plain = i + 1;
    }
    text.append(bytes + plain, static_cast<size_t>(n - plain));
}

}  // namespace

void appendXmlEscaped(const char* bytes, int n, std::string& text) {
    appendEscaped(bytes, n, text, textReferenceFor);
}

void appendXmlAttributeEscaped(const char* bytes, int n, std::string& text) {
    appendEscaped(bytes, n, text, attributeReferenceFor);
}

void appendXmlAttributes(const XmlAttributePairs& pairs, std::string& text) {
    for (const auto& pair : pairs) {
        text += ' ';
        text += pair.first;
        text += "=\"";
        appendXmlAttributeEscaped(pair.second.data(), static_cast<int>(pair.second.size()), text);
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
            appendXmlAttributeEscaped(attribute->textOrEmpty(), attribute->textLength(), text);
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
