// What the validation operations share: the child and attribute nodes of a
// document node as plain lists. The validation holds the document (and, for
// a shared one, the writer side of its lock) for its whole run, so the
// lists need no references of their own.
#pragma once

#include "server/objects/xml_node.h"
#include "server/xml/schema_errors.h"
#include "server/xml/schema_node.h"

namespace schema_validation {

// The node's children of every kind, in document order; none for a leaf.
inline void childNodes(CZarvXML* node, XmlNodeList& out) {
    out.clear();
    auto* element = dynamic_cast<CZarvXML_Node*>(node);
    if (element == nullptr)
        return;
    out.reserve(element->children().size());
    for (const CObjectRef& child : element->children()) {
        out.push_back(static_cast<CZarvXML*>(child.get()));
    }
}

// The element's attribute nodes in the order its Attributes operation
// gives them; none for a leaf.
inline void attributeNodes(CZarvXML* node, XmlNodeList& out) {
    out.clear();
    auto* element = dynamic_cast<CZarvXML_Node*>(node);
    if (element == nullptr || element->attributes() == nullptr)
        return;
    for (const auto& entry : *element->attributes()) {
        if (entry.second.get() != nullptr)
            out.push_back(static_cast<CZarvXML*>(entry.second.get()));
    }
}

}  // namespace schema_validation
