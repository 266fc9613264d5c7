// Fuzz target: SOAP envelopes from outside. The bytes are read as a posted
// request (decodeSoapRequest into a fresh document, which is then written
// out) and as a response body (parsed as the SOAP client parses it, values
// kept whole, and read into a structure by decodeSoapEnvelope). Either may refuse the text; neither may
// crash or leak.
#pragma once

#include <string>

#include "server/core/base/object_ref.h"
#include "server/objects/attr_object.h"
#include "server/objects/object_factories.h"
#include "server/objects/xml_node.h"
#include "server/objects/xml_parse.h"
#include "server/objects/xml_soap.h"
#include "server/objects/xml_writer.h"
#include "server/executors/soap_exec.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::soap {

inline void asRequest(const char* text) {
    CObjectRef target(parseXmlText(nullptr, "doc", "", 0));
    std::string method;
    try {
        if (!decodeSoapRequest(nullptr, text, static_cast<CZarvXML*>(target.get()), method,
                               nullptr))
            return;
    } catch (const CSoapError&) {
        return;
    }
    std::string written;
    writeXmlDocumentText(static_cast<CZarvXML*>(target.get()), nullptr, written);
}

inline void asResponse(const char* text) {
    CObjectRef document;
    try {
        document = CObjectRef(parseSoapText(text));
    } catch (const CXMLError&) {
        return;
    }
    if (document.get() == nullptr)
        return;
    CObjectRef result(newAttrObject(nullptr, "r"));
    int fault = 0;
    try {
        static_cast<CZarvXML*>(document.get())
            ->decodeSoapEnvelope(nullptr, static_cast<CZarvAttrObject*>(result.get()), fault);
    } catch (const CSoapError&) {
    }
}

inline int testOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text = textOf(data, size);
    asRequest(text.data());
    asResponse(text.data());
    return 0;
}

}  // namespace zarvfuzz::soap
