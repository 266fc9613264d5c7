// A strict reader for what the server writes: expat with no encoding given,
// so the document is read in the encoding it declares (UTF-8 without a
// declaration) and any byte that does not fit fails it. Gives every
// element's text and attribute values as a reader receives them, keyed by
// local name ("name" for the text, "name@attribute" for an attribute; the
// texts of elements of one name are joined with "|").
#pragma once

#include <expat.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace zarvtest {

struct StrictXmlRead {
    bool ok = false;
    std::string error;
    std::map<std::string, std::string> values;
};

namespace strict_xml_detail {

struct State {
    StrictXmlRead* read;
    std::vector<std::string> open;
    std::vector<std::string> texts;
};

inline std::string localName(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

inline void add(StrictXmlRead& read, const std::string& key, const std::string& value) {
    auto found = read.values.find(key);
    if (found == read.values.end())
        read.values[key] = value;
    else
        found->second += "|" + value;
}

inline void XMLCALL start(void* data, const char* name, const char** attributes) {
    auto* state = static_cast<State*>(data);
    std::string element = localName(name);
    state->open.push_back(element);
    state->texts.emplace_back();
    for (int i = 0; attributes[i] != nullptr; i += 2)
        add(*state->read, element + "@" + localName(attributes[i]), attributes[i + 1]);
}

inline void XMLCALL end(void* data, const char*) {
    auto* state = static_cast<State*>(data);
    add(*state->read, state->open.back(), state->texts.back());
    state->open.pop_back();
    state->texts.pop_back();
}

inline void XMLCALL text(void* data, const char* bytes, int length) {
    auto* state = static_cast<State*>(data);
    if (!state->texts.empty())
        state->texts.back().append(bytes, static_cast<std::size_t>(length));
}

}  // namespace strict_xml_detail

inline StrictXmlRead readStrictXml(const std::string& document) {
    StrictXmlRead read;
    strict_xml_detail::State state{&read, {}, {}};
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, strict_xml_detail::start, strict_xml_detail::end);
    XML_SetCharacterDataHandler(parser, strict_xml_detail::text);
    read.ok = XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) ==
              XML_STATUS_OK;
    if (!read.ok) {
        read.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                     std::to_string(XML_GetCurrentLineNumber(parser));
    }
    XML_ParserFree(parser);
    return read;
}

}  // namespace zarvtest
