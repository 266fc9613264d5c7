#include "server/compiler/opcodes/xml_export.h"
#include "server/compiler/opcodes/xml_node.h"
#include "server/compiler/opcodes/xml_parse.h"
#include "server/compiler/opcodes/xml_to_query.h"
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

constexpr auto kParseSlots = ZARV_DESCRIBED_SLOTS(XmlParse);

constexpr auto kNodeSlots = ZARV_DESCRIBED_SLOTS(XmlNode);

constexpr auto kExportSlots = ZARV_DESCRIBED_SLOTS(XmlExport);

constexpr auto kToQuerySlots = ZARV_DESCRIBED_SLOTS(XmlToQuery);

}  // namespace

const TagDescriptor xmlParseTagDescriptor = describeTag("kelXmlParse", OP_XML_PARSE, kParseSlots)
                                                .order(COMPILE_FIRST)
                                                .bodyHash(BODY_HASH_ALWAYS_1)
                                                .endFinder(END_FINDER_BETWEEN, xmlParseEnd());

// Its parser checks Name after the loop, before anything is emitted.
const TagDescriptor xmlNodeTagDescriptor = describeTag("kelXmlNode", OP_XML_NODE, kNodeSlots);

const TagDescriptor xmlExportTagDescriptor =
    describeTag("kelXmlExport", OP_XML_EXPORT, kExportSlots);

const TagDescriptor xmlToQueryTagDescriptor =
    describeTag("kelXMLToQuery", OP_XML_TO_QUERY, kToQuerySlots);

int parseXmlNodeTag(TagParse& parse) {
    TagState state;
    initTagState(xmlNodeTagDescriptor, state);
    if (readTagAttributes(parse, xmlNodeTagDescriptor, state) == ATTR_LOOP_STOP) {
        return 0;
    }
    // Without a Name there is no variable for the document: nothing is
    // emitted, and the compile goes on to end failed.
    if (state.texts[XmlNodeSlot::Name].empty()) {
        reportRequiredEmpty(parse, REQUIRED_PARAMETER, "Name");
        return 1;
    }
    if (!addInstruction(parse.context.builder, OP_XML_NODE, parse.context.tagLine)) {
        return 0;
    }
    if (!compileTagSlots(parse, xmlNodeTagDescriptor, state)) {
        return 0;
    }
    return attachPendingSlots(parse.context);
}

int findXmlParseEnd(const TagParse& parse, int& endPosition) {
    return findTagEnd(parse.named("kelXmlParse"), xmlParseTagDescriptor.endFinder, endPosition);
}
