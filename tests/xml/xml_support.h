// Helpers of the XML tests: parsing into a held document, reading trees.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "server/core/base/object_ref.h"
#include "server/objects/object_factories.h"
#include "server/objects/xml_node.h"
#include "server/objects/xml_parse.h"
#include "server/objects/xml_writer.h"

namespace xmltest {

// A parsed document, held; the error text when the parse failed.
struct Parsed {
    CObjectRef holder;
    std::string error;
    int errorLine = 0;
    CZarvXML_Node* root() const { return static_cast<CZarvXML_Node*>(holder.get()); }
    // The top-level element.
    CZarvXML_Node* top() const {
        return static_cast<CZarvXML_Node*>(root()->children().at(0).get());
    }
};

inline Parsed parse(const std::string& text, bool namespaces = false) {
    Parsed result;
    XmlParseState state;
    try {
        if (parseXmlDocument(state, text.data(), text.size(), namespaces))
            result.holder = state.root;
    } catch (const CXMLError& error) {
        result.error = static_cast<const char*>(error.message());
        result.errorLine = error.line();
    }
    return result;
}

inline CZarvXML* child(const CZarvXML_Node* node, size_t i) {
    return static_cast<CZarvXML*>(node->children().at(i).get());
}

inline CZarvXML_Node* element(const CZarvXML_Node* node, size_t i) {
    return dynamic_cast<CZarvXML_Node*>(child(node, i));
}

inline std::string text(const CZarvXML* node) {
    return std::string(node->textOrEmpty(), static_cast<size_t>(node->textLength()));
}

inline std::string exported(CZarvXML* node) {
    std::string out;
    if (!writeXmlDocumentText(node, nullptr, out))
        return "<fail>";
    return out;
}

// Nested elements e, `levels` deep, one start tag per line, with a text at
// the bottom.
inline std::string nested(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<e>\n";
    text += "x";
    for (int i = 0; i < levels; ++i)
        text += "</e>";
    return text;
}

}  // namespace xmltest
