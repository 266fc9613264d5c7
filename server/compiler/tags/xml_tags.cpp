#include "server/compiler/tags/xml_tags.h"

namespace {

// Nested kelXmlParse tags counted; a token after "<" and what follows an
// inner end tag's name are looked at again (either may be the next "<").
EndFinderSpec xmlParseEnd() {
    EndFinderSpec spec;
    spec.names = "kelXmlParse";
    spec.nesting = END_NEST_COUNT;
    spec.close = END_CLOSE_UNCHECKED;
    spec.reexamine = 1;
    spec.reexamineClose = 1;
    spec.trim = 1;
    return spec;
}

const AttrDescriptor kParseAttributes[XmlParseSlot::FixedCount] = {
    {"XmlDoc", XmlParseSlot::XmlDoc, READ_VALUE, nullptr},
    {"DomRoot", XmlParseSlot::DomRoot, READ_VALUE, nullptr},
    {"EnableNameSpace", XmlParseSlot::EnableNameSpace, READ_VALUE, nullptr},
    {"Version", XmlParseSlot::Version, READ_VALUE, nullptr},
    {"Encoding", XmlParseSlot::Encoding, READ_VALUE, nullptr},
    {"Standalone", XmlParseSlot::Standalone, READ_VALUE, nullptr},
    {"Ret", XmlParseSlot::Ret, READ_UNQUOTED_SIGNED, nullptr},
    {"Schema", XmlParseSlot::Schema, READ_VALUE, nullptr},
    {"Password", XmlParseSlot::Password, READ_VALUE, nullptr},
};
const SlotDescriptor kParseSlots[XmlParseSlot::FixedCount] = {
    slot(XmlParseSlot::XmlDoc, COMPILE_VALUE, "XmlDoc"),
    slot(XmlParseSlot::DomRoot, COMPILE_NAME, "DomRoot"),
    slot(XmlParseSlot::EnableNameSpace, COMPILE_VALUE, "EnableNameSpace", DEFAULT_BARE, "0"),
    slot(XmlParseSlot::Version, COMPILE_VALUE, "Version", DEFAULT_QUOTED, "1.0"),
    slot(XmlParseSlot::Encoding, COMPILE_VALUE, "Encoding", DEFAULT_QUOTED, "UTF-8"),
    slot(XmlParseSlot::Standalone, COMPILE_VALUE, "Standalone", DEFAULT_QUOTED, "yes"),
    slot(XmlParseSlot::Ret, COMPILE_VALUE, "Ret"),
    slot(XmlParseSlot::Schema, COMPILE_VALUE, "Schema"),
    slot(XmlParseSlot::Password, COMPILE_VALUE, "Password"),
};

const AttrDescriptor kNodeAttributes[XmlNodeSlot::FixedCount] = {
    {"Name", XmlNodeSlot::Name, READ_VALUE, nullptr},
    {"EnableNameSpace", XmlNodeSlot::EnableNameSpace, READ_VALUE, nullptr},
};
const SlotDescriptor kNodeSlots[XmlNodeSlot::FixedCount] = {
    slot(XmlNodeSlot::Name, COMPILE_NAME, "Name"),
    slot(XmlNodeSlot::EnableNameSpace, COMPILE_VALUE, "EnableNameSpace", DEFAULT_BARE, "0"),
};

const AttrDescriptor kExportAttributes[XmlExportSlot::FixedCount] = {
    {"DomRoot", XmlExportSlot::DomRoot, READ_VALUE, nullptr},
    {"ToVar", XmlExportSlot::ToVar, READ_UNQUOTED_SIGNED, nullptr},
    {"ToFile", XmlExportSlot::ToFile, READ_SIGNED_VALUE, nullptr},
    {"ToPassword", XmlExportSlot::ToPassword, READ_SIGNED_VALUE, nullptr},
    {"Ret", XmlExportSlot::Ret, READ_UNQUOTED_SIGNED, nullptr},
};
const SlotDescriptor kExportSlots[XmlExportSlot::FixedCount] = {
    slot(XmlExportSlot::DomRoot, COMPILE_VALUE, "XmlRoot"),
    slot(XmlExportSlot::ToVar, COMPILE_VALUE, "ToVar"),
    slot(XmlExportSlot::ToFile, COMPILE_VALUE, "ToFile"),
    slot(XmlExportSlot::ToPassword, COMPILE_VALUE, "ToPassword"),
    slot(XmlExportSlot::Ret, COMPILE_VALUE, "Ret"),
};

const AttrDescriptor kToQueryAttributes[XmlToQuerySlot::FixedCount] = {
    {"QueryName", XmlToQuerySlot::QueryName, READ_VALUE, nullptr},
    {"XmlNode", XmlToQuerySlot::XmlNode, READ_VALUE, nullptr},
    {"TagName", XmlToQuerySlot::TagName, READ_SIGNED_VALUE, nullptr},
    {"Ret", XmlToQuerySlot::Ret, READ_UNQUOTED_SIGNED, nullptr},
};
const SlotDescriptor kToQuerySlots[XmlToQuerySlot::FixedCount] = {
    slot(XmlToQuerySlot::QueryName, COMPILE_NAME, "QueryName"),
    slot(XmlToQuerySlot::XmlNode, COMPILE_VALUE, "XmlRoot"),
    slot(XmlToQuerySlot::TagName, COMPILE_VALUE, "NodeName"),
    slot(XmlToQuerySlot::Ret, COMPILE_VALUE, "Ret"),
};

}  // namespace

const TagDescriptor xmlParseTagDescriptor = describeTag("kelXmlParse", OP_XML_PARSE)
                                                .attributes(kParseAttributes)
                                                .slots(kParseSlots)
                                                .order(COMPILE_FIRST)
                                                .bodyHash(BODY_HASH_ALWAYS_1)
                                                .endFinder(END_FINDER_BETWEEN, xmlParseEnd());

// Its parser checks Name after the loop, before anything is emitted.
const TagDescriptor xmlNodeTagDescriptor =
    describeTag("kelXmlNode", OP_XML_NODE).attributes(kNodeAttributes).slots(kNodeSlots);

const TagDescriptor xmlExportTagDescriptor =
    describeTag("kelXmlExport", OP_XML_EXPORT).attributes(kExportAttributes).slots(kExportSlots);

const TagDescriptor xmlToQueryTagDescriptor = describeTag("kelXMLToQuery", OP_XML_TO_QUERY)
                                                  .attributes(kToQueryAttributes)
                                                  .slots(kToQuerySlots);

int parseXmlNodeTag(TagParse& parse) {
    TagState state;
    initTagState(xmlNodeTagDescriptor, state);
    if (readTagAttributes(parse.context, xmlNodeTagDescriptor, parse.tagName, parse.lexer,
                          parse.source, state) == ATTR_LOOP_STOP) {
        return 0;
    }
    // Without a Name there is no variable for the document: nothing is
    // emitted, and the compile goes on to end failed.
    if (state.texts[XmlNodeSlot::Name].empty()) {
        reportRequiredEmpty(parse.context, parse.lexer, parse.source, REQUIRED_PARAMETER, "Name",
                            parse.tagName);
        return 1;
    }
    if (!addInstruction(parse.context.builder, OP_XML_NODE, parse.context.tagLine)) {
        return 0;
    }
    if (!compileTagSlots(parse.context, parse.lexer, xmlNodeTagDescriptor, parse.tagName,
                         parse.source, state)) {
        return 0;
    }
    return attachPendingSlots(parse.context);
}

int findXmlParseEnd(CompileContext& context, ScriptLexer& lexer, const char* source,
                    int& endPosition) {
    return findTagEnd(context, xmlParseTagDescriptor.endFinder, "kelXmlParse", lexer, source,
                      endPosition);
}
