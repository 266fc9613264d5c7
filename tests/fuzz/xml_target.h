// Fuzz target: XML text into a document, with and without namespaces (pages,
// SOAP peers and schema files supply such text). A document that parses is
// exported, copied, written in the text form and read back, and freed; its
// export must parse again.
#pragma once

#include <cstdlib>
#include <string>

#include "server/core/base/object_ref.h"
#include "server/objects/xml_node.h"
#include "server/objects/value_text_reader.h"
#include "server/objects/xml_parse.h"
#include "server/objects/xml_writer.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::xml {

inline void exercise(const char* text, size_t size, bool namespaces) {
    XmlParseState state;
    CObjectRef document;
    try {
        if (!parseXmlDocument(state, text, size, namespaces))
            return;
        document = state.root;
    } catch (const CXMLError&) {
        return;
    }
    CZarvXML* root = static_cast<CZarvXML*>(document.get());
    std::string exported;
    if (!writeXmlDocumentText(root, nullptr, exported))
        std::abort();
    CObjectRef copy(root->clone(0));
    if (!copy.get())
        std::abort();
    vxstring form;
    if (!copy.get()->serialize(form))
        std::abort();
    char* cursor = form;
    CObjectRef back(deserializeObjectValue(cursor));
    if (!back.get())
        std::abort();  // every tree that parses reads back
    XmlParseState again;
    try {
        if (parseXmlDocument(again, exported.data(), exported.size(), false)) {
            CObjectRef hold(again.root);
        }
    } catch (const CXMLError&) {
        std::abort();  // the export of a document is well-formed
    }
}

inline int testOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text = textOf(data, size);
    exercise(text.data(), size, false);
    exercise(text.data(), size, true);
    return 0;
}

}  // namespace zarvfuzz::xml
